// A named pipe that this process serves, for the Windows tests: made
// without waiting, so that it can be asked afterwards whether a client ever
// opened it. Closed when the object goes.
#pragma once

#include <windows.h>

#include <string>

namespace test_support {

class ServedPipe {
  public:
    // Serves the pipe `name` (\\.\pipe\...); valid() tells whether it could.
    explicit ServedPipe(const std::string& name)
        : pipe_(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0,
                                 nullptr)) {}
    ServedPipe(const ServedPipe&) = delete;
    ServedPipe& operator=(const ServedPipe&) = delete;
    ServedPipe(ServedPipe&&) = delete;
    ServedPipe& operator=(ServedPipe&&) = delete;
    ~ServedPipe() {
        if (valid()) {
            CloseHandle(pipe_);
        }
    }

    [[nodiscard]] bool valid() const { return pipe_ != INVALID_HANDLE_VALUE; }

    // True while no client has opened the pipe: asked without waiting, it
    // is still listening for its first (ERROR_PIPE_LISTENING, 536, whose
    // macro spells its suffix in lower case).
    [[nodiscard]] bool never_opened() const {
        constexpr DWORD kPipeListening = 536;
        return ConnectNamedPipe(pipe_, nullptr) == FALSE &&
               GetLastError() == kPipeListening;
    }

  private:
    HANDLE pipe_;
};

} // namespace test_support
