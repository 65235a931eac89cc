// Another program that cuts a file and writes it back whole in the instant
// a read of this process's meets the cut: a SIGBUS handler put in front of
// the one in place, which puts the file back before it hands the fault on.
// A reader that looks at the file's length only afterwards finds it whole.
// POSIX only; one at a time.
#pragma once

#include <filesystem>

#include "tests/support/temp_dir.hpp"

namespace test_support {

class PutBackOnFault {
  public:
    // At a fault, `path` is made `whole` again.
    PutBackOnFault(const std::filesystem::path& path, const bytes& whole);
    // The handler that was there before is put back.
    ~PutBackOnFault();
    PutBackOnFault(const PutBackOnFault&) = delete;
    PutBackOnFault& operator=(const PutBackOnFault&) = delete;
    PutBackOnFault(PutBackOnFault&&) = delete;
    PutBackOnFault& operator=(PutBackOnFault&&) = delete;

    // Whether a handler taking a fault's details was there to hand on to.
    [[nodiscard]] static bool in_front_of_a_handler();
    // Whether a fault came and the file was put back.
    [[nodiscard]] static bool put_back();
};

} // namespace test_support
