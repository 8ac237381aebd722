#pragma once

// The application-facing API of the shell.

#include "sarvo/core/access.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/context.hpp"
#include "sarvo/core/event.hpp"
#include "sarvo/core/invoke.hpp"
#include "sarvo/core/menu.hpp"
#include "sarvo/core/path.hpp"
#include "sarvo/core/plugin.hpp"
#include "sarvo/core/window.hpp"
