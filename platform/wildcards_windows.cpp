// Linked into both programs: cmd.exe hands patterns over as typed, and a
// Windows console program expands its own. With this set, the C runtime's
// start-up expands * and ? in the arguments into the names that match, and
// keeps a pattern that matches nothing as it is (a quoted one too). The
// name is mingw-w64's own switch, reserved as it looks.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int _dowildcard = -1;
