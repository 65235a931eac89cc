// A program waiting to hand data to a FIFO's reader: a child that opens the
// FIFO for writing, which waits until some process opens it for reading,
// then writes its data and ends. A program that opens the FIFO, even only
// to look at it, releases the writer, and what it writes is lost with that
// program's descriptor. POSIX only.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class FifoWriter {
  public:
    // Starts the writer on the existing FIFO `fifo`.
    FifoWriter(const std::filesystem::path& fifo, const std::string& data);
    // Ends a writer still waiting.
    ~FifoWriter();
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;
    FifoWriter(FifoWriter&&) = delete;
    FifoWriter& operator=(FifoWriter&&) = delete;

    // True while the writer still waits in its open: no reader came yet.
    [[nodiscard]] bool waiting() const;

    // Waits until the writer has gone to sleep in its open (the kernel
    // shows it sleeping, and nothing else in it sleeps before its open
    // returns); false when it has not within seconds.
    [[nodiscard]] bool blocked() const;

    // Opens the FIFO for reading, as the writer's real reader would, and
    // returns everything the writer wrote.
    std::string read_all();

  private:
    std::filesystem::path fifo_;
    int child_ = -1;
    int opened_ = -1; // readable once the writer's open has returned
};

} // namespace test_support
