// The host-specific half of ChildProcess: one implementation per host.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.hpp"

namespace test_support {

ChildProcess::Native* start_native(const std::vector<std::string>& argv);
void write_native_stdin(ChildProcess::Native& child, std::string_view text);
void close_native_stdin(ChildProcess::Native& child);
// Reads from the child's stdout (0) or stderr (1); 0 or less at the end.
long read_native_output(ChildProcess::Native& child, std::size_t stream_number,
                        char* buffer, unsigned long size);
std::optional<int> wait_native(const ChildProcess::Native& child,
                               std::chrono::milliseconds timeout);
void kill_native(const ChildProcess::Native& child);

} // namespace test_support
