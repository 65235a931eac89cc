// The text work: UTF-8 read sequence by sequence, turned into UTF-16 for a
// Windows console, names quoted as a shell reads them, and a line drawn in
// place on a terminal.
#include "text/command_line.hpp"
#include "text/list_form.hpp"
#include "text/options.hpp"
#include "text/terminal_line.hpp"
#include "text/utf8_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.hpp"

namespace {


// Names come out as ls's shell-escape style writes them: bare when nothing
// in them means anything to a shell, quoted otherwise, in the $'...' form
// where they would forge a line or drive the terminal; two names never
// look alike, and each pastes back into a shell as itself.
TEST(ShownName, QuotedAsAShellReadsThem) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows shows names as cmd.exe reads them (CmdShownName)";
#endif
    struct Row {
        std::string name;
        std::string shown;
    };
    for (const Row& row : std::vector<Row>{
             {"proj1", "proj1"},
             {"/work/proj-1/a_b.c,d=e@f+g%h:i", "/work/proj-1/a_b.c,d=e@f+g%h:i"},
             // ^ is a glob to zsh, and a leading = a command's path: quoted,
             // as ls quotes them; = further on stays bare.
             {"a^b", "'a^b'"},
             {"=x", "'=x'"},
             {"x=", "x="},
             {"caf\xc3\xa9", "caf\xc3\xa9"},
             // Blanks and the shell's own characters: '...'.
             {"caf\xc3\xa9 and \xe2\x82\xac", "'caf\xc3\xa9 and \xe2\x82\xac'"},
             {"a*b", "'a*b'"},
             {"~x", "'~x'"},
             {"$HOME", "'$HOME'"},
             {R"(a\b)", R"('a\b')"},
             // A quote: "..." where nothing else in it counts there, else
             // each quote as '\''.
             {"it's", R"("it's")"},
             // ! and $ mean something inside "...": then '\'' for the quote.
             {"it's!", R"('it'\''s!')"},
             {"it's $x", R"('it'\''s $x')"},
             {R"(it's a \ name)", R"('it'\''s a \ name')"},
             {"", "''"},
             // Control characters and bytes that are not UTF-8: $'...'.
             {"x\ny", R"($'x\ny')"},
             {"tab\there", R"($'tab\there')"},
             {"cr\r", R"($'cr\r')"},
             {"bell\a", R"($'bell\a')"},
             {"\x1b]0;title\x07", R"($'\e]0;title\a')"},
             {"\x1b[2J", R"($'\e[2J')"},
             {"\x01\x7f", R"($'\x01\x7f')"},
             // C1 controls: U+009B (CSI) and U+0085 (NEL).
             {"a\xc2\x9b"
              "b\xc2\x85",
              R"($'a\xc2\x9bb\xc2\x85')"},
             // U+00A0 is the first character past C1: printable.
             {"a\xc2\xa0"
              "b",
              "a\xc2\xa0"
              "b"},
             // Not UTF-8: Latin-1, an overlong slash, a lone continuation
             // byte, a surrogate, a sequence cut short.
             {"caf\xe9", R"($'caf\xe9')"},
             {"\xc0\xaf", R"($'\xc0\xaf')"},
             {"\x80", R"($'\x80')"},
             {"\xed\xa0\x80", R"($'\xed\xa0\x80')"},
             {"\xe2\x82", R"($'\xe2\x82')"},
             // Once in $'...', quotes and backslashes are escaped too, and
             // printable UTF-8 stays.
             {"it's\n", R"($'it\'s\n')"},
             {"a\\b\n", R"($'a\\b\n')"},
             {"caf\xc3\xa9\n", "$'caf\xc3\xa9\\n'"},
             // Characters that show as nothing or turn the text around: as
             // their bytes, \xHH each, which bash reads back in any locale,
             // so that "ab" and "a<U+200B>b" do not look alike.
             {"a\xe2\x80\x8b" "b", R"($'a\xe2\x80\x8bb')"},
             // The bidirectional overrides are the point of these names.
             // NOLINTNEXTLINE(misc-misleading-bidirectional)
             {"\xe2\x80\xae" "txt.exe", R"($'\xe2\x80\xaetxt.exe')"},
             // NOLINTNEXTLINE(misc-misleading-bidirectional)
             {"\xe2\x80\x8f\xe2\x81\xa6x", R"($'\xe2\x80\x8f\xe2\x81\xa6x')"},
             {"\xef\xbb\xbf" "bom", R"($'\xef\xbb\xbfbom')"},
             {"soft\xc2\xad" "hyphen", R"($'soft\xc2\xadhyphen')"},
             {"tag\xf3\xa0\x80\x81", R"($'tag\xf3\xa0\x80\x81')"},
             // A name that reads like the quoted form of another is quoted
             // itself: the two stay apart.
             {R"($'a\nb')", R"('$'\''a\nb'\''')"},
         }) {
        EXPECT_EQ(text::shown_name(row.name), row.shown) << row.shown;
    }
    // In a message an option is always quoted.
    EXPECT_EQ(text::quoted_name("--jsn"), "'--jsn'");
    EXPECT_EQ(text::quoted_name("-\x1b[2J"), R"($'-\e[2J')");
}

#ifndef _WIN32
// "x", the bytes, "y" in the shell's $'...' form, each byte of the bytes as
// \xHH.
std::string escaped_between(const std::string& bytes) {
    std::string text = "$'x";
    for (const char c : bytes) {
        constexpr std::string_view digits = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(c);
        text += {'\\', 'x', digits[byte >> 4U], digits[byte & 0xFU]};
    }
    return text + "y'";
}
#endif

// Each name, shown, pasted into a real bash as a word of a command line
// gives back the name's own bytes, in the C and POSIX locales as in a
// UTF-8 one: invisible characters, controls, bytes that are not UTF-8 and
// quotes alike.
TEST(ShownName, PastesBackIntoBashInEveryLocale) {
#ifdef _WIN32
    GTEST_SKIP() << "names are shown for cmd.exe on Windows";
#else
    // The invisible characters are written as their bytes: a zero-width
    // space, a right-to-left override, the byte order mark, a tag, and a
    // zero-width space beside printable UTF-8.
    const std::vector<std::string> names{
        "plain",
        "with space",
        "it's",
        std::string("a\xe2\x80\x8b").append("b"),
        // The override is the point of this name.
        // NOLINTNEXTLINE(misc-misleading-bidirectional)
        std::string("\xe2\x80\xae").append("txt.exe"),
        std::string("\xef\xbb\xbf").append("bom"),
        "tag\xf3\xa0\x80\x81",
        "caf\xc3\xa9 \xe2\x80\x8b",
        "a\nb",
        "bad\xff\xfe",
        "back\\slash'\n",
    };
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        for (const std::string& name : names) {
            const std::string shown = text::shown_name(name);
            SCOPED_TRACE(std::string(locale) + ": " + shown);
            const test_support::RunResult pasted = test_support::run(
                {"/usr/bin/env", std::string("LC_ALL=") + locale, "/bin/bash",
                 "-c", "printf %s " + shown},
                "", test_support::milliseconds(10'000));
            EXPECT_EQ(pasted.exit_status, 0) << pasted.err;
            EXPECT_EQ(pasted.out, name);
        }
    }
#endif
}

// Each first and last code point of every sequence length, the C1 controls,
// the surrogates, U+10FFFF and one past, and forms that are not UTF-8, run
// through the decoder and both of its users.
TEST(Utf8Boundaries, DecodedQuotedAndTurnedIntoUtf16) {
    struct Row {
        const char* name;
        std::string bytes;
        std::uint32_t code_point; // kInvalid: not a valid sequence
        bool control;             // shown escaped although valid
        std::u16string utf16;     // of the bytes alone
    };
    constexpr std::uint32_t kInvalid = 0xFFFFFFFF;
    const std::u16string r1 = u"\uFFFD";
    const std::u16string r2 = r1 + r1;
    const std::u16string r3 = r2 + r1;
    const std::u16string r4 = r3 + r1;
    for (const Row& row : std::vector<Row>{
             {"last ASCII, DEL", "\x7f", 0x7F, true, u"\u007f"},
             {"first of two bytes, C1", "\xc2\x80", 0x80, true, u"\u0080"},
             {"last C1", "\xc2\x9f", 0x9F, true, u"\u009f"},
             {"first past C1", "\xc2\xa0", 0xA0, false, u"\u00a0"},
             {"last of two bytes", "\xdf\xbf", 0x7FF, false, u"\u07ff"},
             {"overlong two", "\xc1\xbf", kInvalid, false, r2},
             {"first of three", "\xe0\xa0\x80", 0x800, false, u"\u0800"},
             {"overlong three", "\xe0\x9f\xbf", kInvalid, false, r3},
             {"before the surrogates", "\xed\x9f\xbf", 0xD7FF, false,
              u"\ud7ff"},
             {"first surrogate", "\xed\xa0\x80", kInvalid, false, r3},
             {"last surrogate", "\xed\xbf\xbf", kInvalid, false, r3},
             {"past the surrogates", "\xee\x80\x80", 0xE000, false, u"\ue000"},
             {"last of three", "\xef\xbf\xbf", 0xFFFF, false,
              std::u16string(1, char16_t{0xFFFF})},
             {"first of four", "\xf0\x90\x80\x80", 0x10000, false,
              u"\U00010000"},
             {"overlong four", "\xf0\x8f\xbf\xbf", kInvalid, false, r4},
             {"a face", "\xf0\x9f\x98\x80", 0x1F600, false, u"\U0001F600"},
             {"last code point", "\xf4\x8f\xbf\xbf", 0x10FFFF, false,
              u"\U0010FFFF"},
             {"one past the last", "\xf4\x90\x80\x80", kInvalid, false, r4},
             {"lead of five", "\xf8\x90\x80\x80", kInvalid, false, r4},
             {"lead without continuation", "\xc3\xc3", kInvalid, false, r2},
             {"lone continuation", "\x80", kInvalid, false, r1},
         }) {
        SCOPED_TRACE(row.name);
        std::uint32_t code_point = 0;
        const std::size_t length =
            text::utf8_sequence(row.bytes, code_point);
        if (row.code_point == kInvalid) {
            EXPECT_EQ(length, 0U);
        } else {
            EXPECT_EQ(length, row.bytes.size());
            EXPECT_EQ(code_point, row.code_point);
        }
        const std::string name = "x" + row.bytes + "y";
#ifndef _WIN32
        EXPECT_EQ(text::shown_name(name),
                  row.code_point == kInvalid || row.control
                      ? escaped_between(row.bytes)
                      : name);
#endif
        EXPECT_TRUE(text::utf16_text(name) == u"x" + row.utf16 + u"y");
        // And back: a valid sequence comes back as it was.
        if (row.code_point != kInvalid) {
            EXPECT_EQ(text::utf8_text(row.utf16), row.bytes);
        }
    }
}

// UTF-16 that no UTF-8 can hold, a surrogate that is not one of a pair,
// comes out as U+FFFD, one a unit; a pair stays one character.
TEST(Utf16Text, SurrogatesOutOfAPairBecomeReplacements) {
    struct Row {
        const char* name;
        std::u16string units;
        std::string bytes;
    };
    const std::string r = "\xef\xbf\xbd";
    for (const Row& row : std::vector<Row>{
             {"a lone high", std::u16string{u'a', char16_t{0xD800}, u'b'},
              "a" + r + "b"},
             {"a lone low", std::u16string{char16_t{0xDC00}}, r},
             {"low before high",
              std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, r + r},
             {"high at the end", std::u16string{u'x', char16_t{0xDBFF}},
              "x" + r},
             {"a pair", u"\U0001F4C1", "\xf0\x9f\x93\x81"},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text::utf8_text(row.units), row.bytes);
    }
}

// --- how a list of names is written -----------------------------------------

// A list's first bytes tell its form: a byte-order mark, passed over, or
// none; without a mark, UTF-16 low byte first is told by the unit of 0
// that ends its first name, or where none ends there, by its letters each
// followed by a 0, four of them at least.
TEST(ListForm, TheFirstBytesTellHowAListIsWritten) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> first;
        text::ListForm form;
        std::size_t mark;
    };
    using text::ListForm;
    for (const Row& row : std::vector<Row>{
             {"empty", {}, ListForm::bytes, 0},
             {"names as find writes them", {'/', 'p', 0, 'q', 0},
              ListForm::bytes, 0},
             {"a UTF-8 mark", {0xEF, 0xBB, 0xBF, 'C', ':', 0}, ListForm::utf8,
              3},
             {"only a UTF-8 mark", {0xEF, 0xBB, 0xBF}, ListForm::utf8, 3},
             {"half a UTF-8 mark", {0xEF, 0xBB}, ListForm::bytes, 0},
             {"a UTF-16 mark", {0xFF, 0xFE, 'C', 0, ':', 0},
              ListForm::utf16le, 2},
             {"a big-endian mark", {0xFE, 0xFF, 0, 'C'}, ListForm::utf16be, 2},
             {"UTF-16 unmarked", {'C', 0, ':', 0, '\\', 0, 'p', 0, 0, 0},
              ListForm::utf16_unmarked, 0},
             {"UTF-16 unmarked, cut at the look's end",
              {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e'}, ListForm::utf16_unmarked,
              0},
             {"three one-letter names", {'a', 0, 'b', 0, 'c', 0},
              ListForm::bytes, 0},
             {"a one-letter name, then a longer one",
              {'a', 0, 'b', 'c', 0, 'd', 0, 'e', 0}, ListForm::bytes, 0},
             {"a first name that is empty", {0, 0, 'C', 0, ':', 0},
              ListForm::bytes, 0},
             // Told by the unit of 0 that ends the first name, however
             // short, whatever its letters.
             {"UTF-16 unmarked, one letter", {'p', 0, 0, 0},
              ListForm::utf16_unmarked, 0},
             {"UTF-16 unmarked, two letters", {'p', 0, '1', 0, 0, 0},
              ListForm::utf16_unmarked, 0},
             {"UTF-16 unmarked, three letters, then more",
              {'p', 0, '1', 0, '2', 0, 0, 0, 'q', 0, 0, 0},
              ListForm::utf16_unmarked, 0},
             {"UTF-16 unmarked, CJK", {0xE5, 0x65, 0x2C, 0x67, 0x9E, 0x8A, 0, 0},
              ListForm::utf16_unmarked, 0},
             {"UTF-16 unmarked, Greek first",
              {0xA9, 0x03, 'm', 0, 'e', 0, 'g', 0, 'a', 0, 0, 0},
              ListForm::utf16_unmarked, 0},
             {"UTF-16 unmarked, U+4E00 first", {0x00, 0x4E, 0, 0},
              ListForm::utf16_unmarked, 0},
             {"two-letter names as bytes", {'p', '1', 0, 'p', '2', 0},
              ListForm::bytes, 0},
             {"names as bytes, past ASCII",
              {0xE6, 0x97, 0xA5, 0, 0xCE, 0xA9, 'x', 0}, ListForm::bytes, 0},
             {"names as bytes, one ending on the last byte", {'a', 'b', 0},
              ListForm::bytes, 0},
             {"a long name as bytes, its end past the look",
              {'/', 'h', 'o', 'm', 'e', '/', 'u', 's', 'e', 'r'},
              ListForm::bytes, 0},
             // Two NULs at an even offset after a name of UTF-8: that name,
             // and an empty one.
             {"a name as bytes, then an empty one", {'a', 'b', 0, 0, 'c', 0},
              ListForm::bytes, 0},
         }) {
        SCOPED_TRACE(row.name);
        const text::ListStart start = text::list_start(row.first);
        EXPECT_EQ(start.form, row.form);
        EXPECT_EQ(start.mark, row.mark);
    }
}

// --- options ------------------------------------------------------------

// The words of a command line read as getopt_long reads them, from a table
// of options: what each option is, which words are operands, and the first
// usage error in getopt's words, after which nothing is read.
TEST(Options, WordsAreReadAsGetoptLongReadsThem) {
    constexpr text::OptionRule kRules[] = {
        {"json", '\0', false, 1},
        {"quiet", 'q', false, 2},
        {"only", '\0', true, 3},
        {"null", 'z', false, 4},
        {"names", '\0', false, 5},
        {"help", '\0', false, 6, "/?"},
    };
    struct Row {
        std::vector<std::string> words;
        bool posixly_correct;
        std::string options; // each id, and =VALUE where it has one
        std::vector<std::size_t> operands;
        std::string error;
    };
    for (const Row& row : std::vector<Row>{
             {{"--json", "p"}, false, "1", {1}, ""},
             {{"--js", "p", "--quiet"}, false, "1 2", {1}, ""},
             {{"p", "--json"}, true, "", {0, 1}, ""},
             {{"-qz", "-", "q"}, false, "2 4", {1, 2}, ""},
             {{"--only=cut,pad", "--only", "sound"}, false, "3=cut,pad 3=sound",
              {}, ""},
             {{"--only=", "p"}, false, "3=", {1}, ""},
             {{"--", "--json", "-q"}, false, "", {1, 2}, ""},
             {{"p", "--", "--"}, false, "", {0, 2}, ""},
             {{"/?", "--", "/?"}, false, "6", {2}, ""},
             {{"--n"}, false, "", {},
              "option '--n' is ambiguous; possibilities: '--null' '--names'"},
             {{"--nu", "--he"}, false, "4 6", {}, ""},
             {{"--json", "--frob", "--help"}, false, "1", {},
              "unrecognized option '--frob'"},
             {{"--"}, false, "", {}, ""},
             {{"--=x"}, false, "", {}, "unrecognized option '--=x'"},
             {{"--json=1"}, false, "", {},
              "option '--json' doesn't allow an argument"},
             {{"-qx", "p"}, false, "2", {}, "invalid option -- 'x'"},
             {{"p", "--only"}, false, "", {0},
              "option '--only' requires an argument"},
             {{"--dry-run", "p"}, false, "", {},
              "unrecognized option '--dry-run'"},
         }) {
        SCOPED_TRACE(testing::PrintToString(row.words));
        const text::ParsedWords parsed =
            text::parse_words(row.words, kRules, row.posixly_correct);
        std::string options;
        for (const text::OptionUse& use : parsed.options) {
            // Appended piece by piece: g++ 12 at -O3 misreads a literal
            // added to a string as an overlapping copy.
            if (!options.empty()) {
                options += ' ';
            }
            options.append(std::to_string(use.id));
            if (use.has_value) {
                options += '=';
                options.append(text::value_in(row.words[use.value_word], use));
            }
        }
        EXPECT_EQ(options, row.options);
        EXPECT_EQ(parsed.operands, row.operands);
        EXPECT_EQ(parsed.error, row.error);
    }
}

// Which words of a Windows command line were quoted, split as the C
// runtime splits it: blanks outside quotes end a word, backslashes count
// only before a quote, "" inside quotes is a quote, and the program's name
// follows rules of its own.
TEST(CommandLine, QuotedWordsAsTheRuntimeSplitsThem) {
    struct Row {
        std::u16string line;
        std::vector<bool> quoted;
    };
    for (const Row& row : std::vector<Row>{
             {u"prog", {}},
             {u"prog   ", {}},
             {u"prog /? proj?", {false, false}},
             {u"prog \"/?\" \"proj?\"", {true, true}},
             {u"prog pro\"j?\"", {true}},
             {u"\"C:\\a b\\prog.exe\" x", {false}},
             {u"\"C:\\a b\\prog.exe\"x y", {false}},
             {u"C:\\a\\prog.exe\t*\t\"a b\"", {false, true}},
             {u"prog \"a b\" c", {true, false}},
             {u"prog a\\\"b* c", {false, false}},   // \" is a literal quote
             {u"prog a\\\\\"b c\" d", {true, false}}, // \\" opens quotes
             {u"prog \"a\"\"b c\" d", {true, false}}, // "" inside: a quote
             {u"prog \"unclosed word", {true}},
             {u"prog C:\\x\\ *", {false, false}},
         }) {
        SCOPED_TRACE(std::string(row.line.begin(), row.line.end()));
        EXPECT_EQ(text::quoted_words(row.line), row.quoted);
    }
}

// --- text for a Windows console -------------------------------------------

// On Windows names are shown as cmd.exe reads them back, pasted into a
// command prompt or a batch file: bare, or in "..." where any character in
// them means something to cmd. Built and tried on every host.
TEST(CmdShownName, QuotedAsCmdReadsThem) {
    struct Row {
        std::string name;
        std::string shown;
    };
    for (const Row& row : std::vector<Row>{
             {"proj1", "proj1"},
             {R"(C:\work\proj-1\a_b.c+d~e)", R"(C:\work\proj-1\a_b.c+d~e)"},
             {"caf\xc3\xa9", "caf\xc3\xa9"},
             {"it's", "it's"},
             {"with space", R"("with space")"},
             {"a&b", R"("a&b")"},
             {"a^b", R"("a^b")"},
             {"(x)", R"*("(x)")*"},
             {"a,b;c=d", R"("a,b;c=d")"},
             {"@echo", R"("@echo")"},
             {"a|b>c<d", R"("a|b>c<d")"},
             // Carried by no quoting: said so in doc/windows.md, shown as
             // they are.
             {"100%", R"("100%")"},
             {"hi!", R"("hi!")"},
             {"", R"("")"},
             // No Windows name holds a control character; an argument that
             // does forges no line.
             {"a\nb", R"($'a\nb')"},
             // Nor a quote, which would end the quoting it stood in.
             {"a\"b", R"($'a"b')"},
             {"C:\\p \"q", R"($'C:\\p "q')"},
             {"a\xe2\x80\x8b" "b c", R"($'a\xe2\x80\x8bb c')"},
         }) {
        EXPECT_EQ(text::cmd_shown_name(row.name), row.shown) << row.name;
#ifdef _WIN32
        EXPECT_EQ(text::shown_name(row.name), row.shown) << row.name;
#endif
    }
}

TEST(ConsoleText, Utf8BecomesUtf16) {
    struct Row {
        std::string text;
        std::u16string wide;
    };
    for (const Row& row : std::vector<Row>{
             {"proj1: sound\n", u"proj1: sound\n"},
             {"caf\xc3\xa9", u"caf\u00e9"},
             {"\xcf\x80\xcf\x81\xce\xbf", u"\u03c0\u03c1\u03bf"},
             {"\xe2\x82\xac", u"\u20ac"},
             // Past U+FFFF: a surrogate pair.
             {"\xf0\x9f\x93\x81", u"\U0001F4C1"},
             // Bytes that are not UTF-8 show as U+FFFD, one each.
             {"a\xffz", u"a\uFFFDz"},
             {"\xc0\xaf", u"\uFFFD\uFFFD"},
             {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
             {"\xe2\x82", u"\uFFFD\uFFFD"},
         }) {
        EXPECT_TRUE(text::utf16_text(row.text) == row.wide) << row.text;
    }
}

// The columns each character takes, at the first and the last point of the
// ranges that take none or two and beside them, as wcwidth counts them; a
// byte that is not UTF-8 is shown escaped and takes a column.
TEST(TerminalLine, ColumnsOfEachCharacterAsATerminalShowsIt) {
    struct Row {
        const char* text;
        std::size_t columns;
    };
    for (const Row& row : {
             Row{"a", 1},
             Row{"\x07", 0},              // a control character
             Row{"\xcb\xbf", 1},          // U+02FF, before the marks
             Row{"\xcc\x80", 0},          // U+0300, the first mark
             Row{"\xcd\xaf", 0},          // U+036F, the last of the range
             Row{"\xcd\xb0", 1},          // U+0370
             Row{"\xe1\x83\xbf", 1},      // U+10FF
             Row{"\xe1\x84\x80", 2},      // U+1100, the first wide jamo
             Row{"\xe1\x85\x9f", 2},      // U+115F, the last
             Row{"\xe1\x85\xa0", 0},      // U+1160, a joining jamo
             Row{"\xe2\x80\x8b", 0},      // U+200B, zero width space
             Row{"\xc2\xad", 1},          // U+00AD, the soft hyphen
             Row{"\xe4\xb8\xad", 2},      // U+4E2D, a CJK character
             Row{"\xf0\x9f\x97\xba", 1},  // U+1F5FA, before the faces
             Row{"\xf0\x9f\x97\xbb", 2},  // U+1F5FB, the first of them
             Row{"\xf0\x9f\x99\x8f", 2},  // U+1F64F, the last
             Row{"\xf0\x9f\x99\x90", 1},  // U+1F650
             Row{"\xff", 1},              // not UTF-8
             Row{"a\xff\xfez", 4},
             Row{"e\xcc\x81", 1},         // e and a combining acute
         }) {
        EXPECT_EQ(text::columns(row.text), row.columns) << row.text;
    }
}

// A line drawn in place covers all that the line before it covered, within
// the terminal's room, so that nothing of a longer line stays behind a
// shorter one; once the line is cleared, nothing is left to cover.
TEST(TerminalLine, EachDrawCoversTheOneBeforeAndAClearLeavesNothing) {
    struct Step {
        const char* what;
        const char* line; // null: the line is cleared
        std::size_t room;
        std::string written;
        std::size_t covered; // after the step
    };
    const std::vector<Step> steps{
        {"a first line", "abcdef", 79, "\rabcdef", 6},
        {"a longer one", "abcdefgh", 79, "\rabcdefgh", 8},
        {"a shorter one, padded", "abc", 79, "\rabc     ", 8},
        {"as short again, still padded", "xy", 79, "\rxy      ", 8},
        // The window made narrower: the blanks stop at its edge.
        {"in a narrower room", "x", 4, "\rx   ", 4},
        {"cleared, within the room", nullptr, 3, "\r   \r", 0},
        {"cleared again: nothing to take away", nullptr, 79, "", 0},
        {"drawn after the clear: no blanks", "ab", 79, "\rab", 2},
    };
    text::DrawnLine drawn;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::string written =
            step.line == nullptr
                ? text::cleared(step.room, drawn)
                : text::redrawn(step.line, std::string_view(step.line).size(),
                                step.room, drawn);
        EXPECT_EQ(written, step.written);
        EXPECT_EQ(drawn.covered, step.covered);
    }
}

} // namespace
