// Two properties of the stream library over arbitrary input.
//
// Round trip: the input is cut into values (a tag byte chooses a byte, a
// word, a long or a string), written with the writers and read back with the
// readers; every value must come back equal.
//
// Bounded strings: get_string reads the raw input with a small buffer, which
// it must never overrun (AddressSanitizer watches the heap buffer), and the
// pieces it returns must add up to the input again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "platform/owners.hpp"
#include "stream_io/stream_io.hpp"

namespace {

using Value =
    std::variant<std::uint8_t, std::uint16_t, std::int32_t, std::string>;

// Takes values from the input until it runs out; a value cut short is
// dropped.
std::vector<Value> parse_values(const std::uint8_t* data, std::size_t size) {
    std::vector<Value> values;
    std::size_t at = 0;
    const auto take = [&](std::size_t count, std::uint32_t& bits) {
        if (size - at < count) {
            return false;
        }
        bits = 0;
        for (std::size_t i = 0; i < count; ++i) {
            bits |= std::uint32_t{data[at + i]} << (8 * i);
        }
        at += count;
        return true;
    };
    while (at < size) {
        const std::uint8_t tag = data[at++];
        std::uint32_t bits = 0;
        switch (tag % 4) {
        case 0:
            if (!take(1, bits)) {
                return values;
            }
            values.emplace_back(static_cast<std::uint8_t>(bits));
            break;
        case 1:
            if (!take(2, bits)) {
                return values;
            }
            values.emplace_back(static_cast<std::uint16_t>(bits));
            break;
        case 2:
            if (!take(4, bits)) {
                return values;
            }
            values.emplace_back(static_cast<std::int32_t>(bits));
            break;
        default: {
            // A string of up to 15 bytes, without NULs: it ends at the first.
            std::string text;
            for (std::size_t n = tag / 16U; n > 0 && at < size; --n) {
                const auto c = static_cast<char>(data[at++]);
                if (c == '\0') {
                    break;
                }
                text += c;
            }
            values.emplace_back(std::move(text));
        }
        }
    }
    return values;
}

using platform::File;

void check_round_trip(const std::uint8_t* data, std::size_t size) {
    const std::vector<Value> values = parse_values(data, size);
    const File file(std::tmpfile());
    FUZZ_CHECK(file != nullptr);
    for (const Value& value : values) {
        if (const auto* byte = std::get_if<std::uint8_t>(&value)) {
            FUZZ_CHECK(stream_io::put_char(*byte, file.get()) == *byte);
        } else if (const auto* word = std::get_if<std::uint16_t>(&value)) {
            stream_io::put_word(*word, file.get());
        } else if (const auto* number = std::get_if<std::int32_t>(&value)) {
            stream_io::put_long(*number, file.get());
        } else {
            for (const char c : std::get<std::string>(value)) {
                stream_io::put_char(static_cast<std::uint8_t>(c), file.get());
            }
            stream_io::put_char(0, file.get());
        }
    }
    std::rewind(file.get());
    for (const Value& value : values) {
        if (const auto* byte = std::get_if<std::uint8_t>(&value)) {
            std::uint8_t back = 0;
            stream_io::get_char(back, file.get());
            FUZZ_CHECK(back == *byte);
        } else if (const auto* word = std::get_if<std::uint16_t>(&value)) {
            std::uint16_t back = 0;
            stream_io::get_word(back, file.get());
            FUZZ_CHECK(back == *word);
        } else if (const auto* number = std::get_if<std::int32_t>(&value)) {
            std::int32_t back = 0;
            stream_io::get_long(back, file.get());
            FUZZ_CHECK(back == *number);
        } else {
            std::array<char, 16> back{};
            FUZZ_CHECK(stream_io::get_string(back, file.get()) ==
                       stream_io::STRING_COMPLETE);
            FUZZ_CHECK(std::get<std::string>(value) == back.data());
        }
    }
    FUZZ_CHECK(std::getc(file.get()) == EOF);
}

void check_bounded_strings(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    // 2 to 9 bytes: a buffer of one byte cannot move past a non-empty string.
    const std::size_t buffer_size = data[0] % 8U + 2;
    const File file(std::tmpfile());
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data + 1, 1, size - 1, file.get()) == size - 1);
    std::rewind(file.get());

    const auto buffer = std::make_unique<char[]>(buffer_size);
    const std::span<char> span(buffer.get(), buffer_size);
    std::string rebuilt;
    for (;;) {
        const int result = stream_io::get_string(span, file.get());
        const std::string piece(buffer.get());
        FUZZ_CHECK(piece.size() < buffer_size);
        rebuilt += piece;
        if (result == stream_io::STRING_COMPLETE) {
            rebuilt += '\0';
        } else if (result == stream_io::STRING_TOO_LONG) {
            FUZZ_CHECK(piece.size() == buffer_size - 1);
        } else {
            FUZZ_CHECK(result == stream_io::STRING_CUT_SHORT);
            break;
        }
    }
    FUZZ_CHECK(rebuilt ==
               std::string(reinterpret_cast<const char*>(data + 1), size - 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
    check_round_trip(data, size);
    check_bounded_strings(data, size);
    return 0;
}
