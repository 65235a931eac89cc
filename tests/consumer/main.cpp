// Writes a long and a word with the installed stream_io, reads them back,
// and prints them: "258 -2".
#include <cstdint>
#include <cstdio>

#include "stream_io/stream_io.hpp"

int main() {
    std::FILE* stream = std::tmpfile();
    stream_io::put_long(258, stream);
    stream_io::put_word(0xFFFE, stream);
    std::rewind(stream);
    std::int32_t value = 0;
    std::uint16_t word = 0;
    stream_io::get_long(value, stream);
    stream_io::get_word(word, stream);
    std::printf("%d %d\n", static_cast<int>(value),
                static_cast<int>(static_cast<std::int16_t>(word)));
    return std::fclose(stream) == 0 && value == 258 && word == 0xFFFE ? 0 : 1;
}
