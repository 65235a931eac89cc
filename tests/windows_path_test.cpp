// How the Windows program turns an argument into the path it opens. The
// conversion is plain string work, so it is tested on every host.
#include "platform/windows_path.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/case_name.hpp"

namespace {

using platform::windows_full_path;
using platform::windows_long_path;

// Both suites below share this row type. What `expected` means depends on the suite: the resolved
// path for FullPath, or the string to hand to Windows for LongPath, which can be the argument
// unchanged.
struct PathCase {
    const char* name;
    std::wstring argument;
    // Passed in rather than asked of the system, so a row can place the program on a drive, on a
    // share or in a folder already in `\\?\` form, whatever the host.
    std::wstring current_folder;
    // Compared character by character, so the case of the drive letter and a trailing separator
    // count.
    std::wstring expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// PathCase. Without it a failure would dump the row's raw bytes.
void PrintTo(const PathCase& row, std::ostream* out) {
    *out << row.name;
}

// A fixture of its own, although LongPath has the same parameter type: rows are bound to a
// fixture, and sharing one would run each row through both functions.
class FullPath : public testing::TestWithParam<PathCase> {};

TEST_P(FullPath, ResolvesAsWindowsDoes) {
    const PathCase& c = GetParam();
    EXPECT_EQ(windows_full_path(c.argument, c.current_folder), c.expected);
}

// The root is what `..` cannot remove: from `C:\work`, `..\..\..\x` drops `work` on the first step
// and the other two change nothing. For a share the root is `\\srv\share`, so a rooted path keeps
// both names. Only one current folder is given, so `D:proj` seen from `C:\work` starts at the root
// of D.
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

// Long enough to pass the limit with little around it: `C:\` (3) + 250 + `\dir.ref` (8) is 261
// characters.
const std::wstring kLongName(250, L'x');

class LongPath : public testing::TestWithParam<PathCase> {};

// Windows does not normalise a path behind `\\?\`, so dots and relative parts must be resolved
// before the prefix goes on. A share's leading `\\` gives way to `\\?\UNC\`. Arguments that
// already start with `\\?\` or `\\.\` come back untouched, dots included.
TEST_P(LongPath, PrefixesWhenTheFullPathReachesMaxPath) {
    const PathCase& c = GetParam();
    EXPECT_EQ(windows_long_path(c.argument, c.current_folder), c.expected);
}

// The length that decides is the full path's, not the argument's. In the last two rows `C:\` adds
// 3 to arguments of 256 and 257 characters, giving 259, which stays relative as typed, and 260,
// which is resolved and prefixed.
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

} // namespace
