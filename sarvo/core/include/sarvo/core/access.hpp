#pragma once

// The access check lives in the access-control library; this header keeps the shell's public
// include path for it.

#include "sarvo/acl/access.hpp"
