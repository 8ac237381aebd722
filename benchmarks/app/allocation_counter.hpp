#pragma once

// Counts every operator new of the process that links allocation_counter.cpp.

namespace brindlow::bench {

long allocation_count();

} // namespace brindlow::bench
