// How the Windows program turns an argument into the path it opens. The
// conversion is plain string work, so it is tested on every host.
#include "platform/windows_path.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.hpp"

namespace {

using platform::windows_full_path;
using platform::windows_long_path;

// One row of input and expected output, shared by the FullPath and LongPath suites. Three of the
// fields have the same type, so a row with its strings in the wrong order still compiles; the
// order is argument, current folder, expected.
struct PathCase {
    // Written as one word in each row, because gtest accepts only letters, digits and underscores
    // in the name of a parameterised test, and no duplicates within one instantiation.
    const char* name;
    std::wstring argument;
    // Handed to the conversion as plain text, so no row depends on the folder the test runs in. It
    // may itself carry the long prefix, which the full path then drops.
    std::wstring current_folder;
    // Compared character by character, so letter case counts: an argument on a: must come back
    // with a small a.
    std::wstring expected;
};
// gtest finds this overload by argument-dependent lookup, so it has to stay in the same namespace
// as PathCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const PathCase& row, std::ostream* out) {
    *out << row.name;
}

// An empty fixture that ties the rows to one test body. LongPath is a separate type so that its
// rows, which expect prefixes, never run through windows_full_path.
class FullPath : public testing::TestWithParam<PathCase> {};

TEST_P(FullPath, ResolvesAsWindowsDoes) {
    const PathCase& c = GetParam();
    EXPECT_EQ(windows_full_path(c.argument, c.current_folder), c.expected);
}

// The current folder supplies only what the argument lacks. A rooted argument takes just the root,
// which for a share is both server and share. A drive-relative one takes the whole folder if the
// drives match, ignoring case, and otherwise starts at the root of its own drive. Dots are then
// resolved from left to right: in a\.\b\\..\c the single dot and the empty part vanish, the double
// dot removes b, and a\c remains. A double dot at the root removes nothing, and a trailing
// separator is kept.
INSTANTIATE_TEST_SUITE_P(
    Forms, FullPath,
    testing::Values(
        PathCase{"Relative", LR"(proj1\dir.ref)", LR"(C:\work)",
                 LR"(C:\work\proj1\dir.ref)"},
        PathCase{"FromTheDriveRoot", LR"(proj1\dir.ref)", LR"(C:\)",
                 LR"(C:\proj1\dir.ref)"},
        PathCase{"Absolute", LR"(D:\x\dir.ref)", LR"(C:\work)",
                 LR"(D:\x\dir.ref)"},
        PathCase{"ForwardSlashes", L"D:/x/y/dir.ref", LR"(C:\work)",
                 LR"(D:\x\y\dir.ref)"},
        PathCase{"DriveRelativeOnTheCurrentDrive", LR"(c:proj\dir.ref)",
                 LR"(C:\work)", LR"(C:\work\proj\dir.ref)"},
        PathCase{"DriveRelativeOnAnotherDrive", LR"(D:proj\dir.ref)",
                 LR"(C:\work)", LR"(D:\proj\dir.ref)"},
        PathCase{"Rooted", LR"(\proj\dir.ref)", LR"(C:\work)",
                 LR"(C:\proj\dir.ref)"},
        PathCase{"RootedOnAShare", LR"(\proj\dir.ref)", LR"(\\srv\share\work)",
                 LR"(\\srv\share\proj\dir.ref)"},
        PathCase{"Unc", LR"(\\srv\share\a\..\b\dir.ref)", LR"(C:\work)",
                 LR"(\\srv\share\b\dir.ref)"},
        PathCase{"DotsAndDoubledSeparators", LR"(a\.\b\\..\c\dir.ref)",
                 LR"(C:\work)", LR"(C:\work\a\c\dir.ref)"},
        PathCase{"DotDotStopsAtTheRoot", LR"(..\..\..\x\dir.ref)",
                 LR"(C:\work)", LR"(C:\x\dir.ref)"},
        PathCase{"TrailingSeparator", LR"(proj\)", LR"(C:\work)",
                 LR"(C:\work\proj\)"},
        PathCase{"CurrentFolderInLongForm", LR"(p\dir.ref)", LR"(\\?\C:\work)",
                 LR"(C:\work\p\dir.ref)"},
        PathCase{"CurrentFolderInLongUncForm", LR"(p\dir.ref)",
                 LR"(\\?\UNC\srv\share\work)",
                 LR"(\\srv\share\work\p\dir.ref)"},
        // The bounds of the drive letters, in either case.
        PathCase{"LowestDriveLetter", LR"(a:\x\dir.ref)", LR"(C:\work)",
                 LR"(a:\x\dir.ref)"},
        PathCase{"HighestDriveLetterDriveRelative", LR"(Z:proj\dir.ref)",
                 LR"(C:\work)", LR"(Z:\proj\dir.ref)"},
        PathCase{"HighestLowerCaseDriveLetter", LR"(z:\a)", LR"(C:\work)",
                 LR"(z:\a)"},
        // A bare drive names that drive's current folder.
        PathCase{"BareDrive", L"C:", LR"(C:\work)", LR"(C:\work)"},
        PathCase{"DotDotFromTwoDeep", LR"(..\..)", LR"(C:\a\b)", LR"(C:\)"},
        PathCase{"ForwardSlashesInAUncRoot", L"//srv/share/a/dir.ref",
                 LR"(C:\work)", LR"(\\srv\share\a\dir.ref)"},
        // A server name of one letter: its start and end are one apart.
        PathCase{"OneLetterServer", LR"(\\s\share\dir)", LR"(C:\work)",
                 LR"(\\s\share\dir)"}),
    test_support::CaseName());

const std::wstring kLongName(250, L'x');

class LongPath : public testing::TestWithParam<PathCase> {};

// The result is either the argument exactly as typed or the resolved path behind a long prefix.
// The length that decides is that of the resolved path, not of the argument.
TEST_P(LongPath, PrefixesWhenTheFullPathReachesMaxPath) {
    const PathCase& c = GetParam();
    EXPECT_EQ(windows_long_path(c.argument, c.current_folder), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LongPath,
    testing::Values(
        PathCase{"ShortStaysAsTyped", LR"(proj1\.\dir.ref)", LR"(C:\work)",
                 LR"(proj1\.\dir.ref)"},
        // A short argument can still name a long path.
        PathCase{"ShortRelativeInADeepFolder", LR"(proj1\dir.ref)",
                 LR"(C:\)" + kLongName,
                 LR"(\\?\C:\)" + kLongName + LR"(\proj1\dir.ref)"},
        PathCase{"LongAbsoluteIsNormalisedFirst",
                 LR"(C:\)" + kLongName + LR"(\.\sub\..\dir.ref)", LR"(C:\work)",
                 LR"(\\?\C:\)" + kLongName + LR"(\dir.ref)"},
        PathCase{"LongUnc", LR"(\\srv\share\)" + kLongName + LR"(\dir.ref)",
                 LR"(C:\work)",
                 LR"(\\?\UNC\srv\share\)" + kLongName + LR"(\dir.ref)"},
        PathCase{"AlreadyPrefixed",
                 LR"(\\?\C:\)" + kLongName + LR"(\.\dir.ref)", LR"(C:\work)",
                 LR"(\\?\C:\)" + kLongName + LR"(\.\dir.ref)"},
        PathCase{"DeviceNamespace", LR"(\\.\pipe\p\dir.ref)", LR"(C:\work)",
                 LR"(\\.\pipe\p\dir.ref)"},
        PathCase{"LongDevicePathStaysAsItIs",
                 LR"(\\.\pipe\)" + kLongName + LR"(\dir.ref)", LR"(C:\work)",
                 LR"(\\.\pipe\)" + kLongName + LR"(\dir.ref)"},
        // 259 characters still fit beside the terminator; 260 do not.
        PathCase{"OneShortOfMaxPath", std::wstring(248, L'y') + LR"(\dir.ref)",
                 LR"(C:\)", std::wstring(248, L'y') + LR"(\dir.ref)"},
        PathCase{"ExactlyMaxPath", std::wstring(249, L'y') + LR"(\dir.ref)",
                 LR"(C:\)",
                 LR"(\\?\C:\)" + std::wstring(249, L'y') + LR"(\dir.ref)"}),
    test_support::CaseName());

// What a path names by its form alone: the pipes and devices are told
// before the system is asked anything, in every spelling Windows takes, by
// its rule for each form; a kept name is a device's only where Windows
// takes it for one, and names that only look alike are files.
TEST(WindowsNameKind, PipesAndDevicesAreToldByName) {
    using platform::WindowsNameKind;
    struct Row {
        // Used only as trace text, so unlike PathCase names it may hold blanks and punctuation.
        const char* name;
        std::wstring path;
        WindowsNameKind kind;
    };
    const WindowsNameKind file = WindowsNameKind::file;
    const WindowsNameKind device = WindowsNameKind::device;
    // The part after the server, or after the local prefix, must be exactly pipe in any letter
    // case; pipes is an ordinary share.
    const WindowsNameKind pipe = WindowsNameKind::named_pipe;
    // For an ordinary drive or relative path only the last part can be a kept name, and it is
    // judged without its extension, trailing blanks or colon: "CON  .log" cut at the dot and
    // trimmed leaves CON, whereas .nul leaves nothing before its dot. Behind a long or NT prefix
    // the name counts only when it directly follows the prefix. The superscript row needs an
    // ordinary literal, since a raw string would not translate its escape.
    for (const Row& row : std::vector<Row>{
             {"a plain file", LR"(C:\work\proj1\dir.ref)", file},
             {"relative", LR"(proj1\dir.ref)", file},
             {"a UNC share", LR"(\\srv\share\p\dir.ref)", file},
             {"a long path", LR"(\\?\C:\work\p\dir.ref)", file},
             {"a local pipe", LR"(\\.\pipe\p\dir.ref)", pipe},
             {"a local pipe, other case and separators",
              LR"(//./PiPe/p/dir.ref)", pipe},
             {"a local pipe, long form", LR"(\\?\pipe\p\dir.ref)", pipe},
             {"a local pipe, NT form", LR"(\??\pipe\x)", pipe},
             {"a server's pipe", LR"(\\srv\pipe\p\dir.ref)", pipe},
             {"a server's pipe, long form", LR"(\\?\UNC\srv\PIPE\p\dir.ref)",
              pipe},
             {"a server's pipe, NT form", LR"(\??\UNC\srv\pipe\x)", pipe},
             {"a share named like a pipe", LR"(\\srv\pipes\p\dir.ref)", file},
             {"a drive in the device namespace", LR"(\\.\C:\p\dir.ref)", file},
             {"a drive's volume", LR"(\\.\C:)", device},
             {"a drive's volume, long form", LR"(\\?\c:)", device},
             {"a drive's root, long form", LR"(\\?\C:\)", file},
             {"a volume by its name", LR"(\\?\Volume{0f1e}\p\dir.ref)", file},
             {"a volume alone", LR"(\\?\Volume{0f1e})", device},
             {"a drive, NT form", LR"(\??\C:\p\dir.ref)", file},
             {"a physical drive", LR"(\\.\PhysicalDrive0\dir.ref)", device},
             {"the global root", LR"(\\?\GLOBALROOT\Device\X\dir.ref)",
              device},
             {"the global root, NT form", LR"(\??\GLOBALROOT\Device\Null)",
              device},
             {"NUL after the long prefix", LR"(\\?\NUL)", device},
             {"COM1 after the NT prefix", LR"(\??\COM1)", device},
             {"NUL as a folder, long form", LR"(\\?\C:\x\NUL)", file},
             {"NUL deeper, long form", LR"(\\?\C:\x\sub\NUL\dir.ref)", file},
             {"CON.txt, long form", LR"(\\?\C:\x\CON.txt)", file},
             {"NUL in a UNC path", LR"(\\srv\share\NUL)", file},
             {"NUL last", LR"(C:\x\NUL)", device},
             {"NUL last, a separator after it", LR"(C:\x\NUL\)", device},
             {"NUL as a folder above the last", LR"(C:\x\NUL\dir.ref)", file},
             {"nul with an extension", LR"(C:\x\nul.txt)", device},
             {"CON with blanks before its dot", LR"(CON  .log)", device},
             {"AUX with trailing dots", LR"(AUX..)", device},
             {"PRN last", LR"(C:\x\PRN)", device},
             {"COM1", LR"(COM1)", device},
             {"COM1 with a colon", LR"(COM1:)", device},
             {"NUL with a colon", LR"(C:\x\NUL:)", device},
             {"NUL on a drive's current folder", LR"(C:NUL)", device},
             {"LPT9", LR"(C:\lpt9)", device},
             {"COM0", LR"(com0)", device},
             {"COM with a superscript", L"COM\u00B2", device},
             {"CONIN$", LR"(C:\CONIN$)", device},
             {"a name that starts like one", LR"(C:\NULL)", file},
             {"COM10", LR"(C:\COM10)", file},
             {"a kept name inside a longer one", LR"(C:\my-con)", file},
             {"a dot first", LR"(C:\.nul)", file},
         }) {
        // Names the row in any failure message, and lasts until the end of this pass of the loop.
        SCOPED_TRACE(row.name);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(platform::windows_name_kind(row.path), row.kind);
    }
}

} // namespace
