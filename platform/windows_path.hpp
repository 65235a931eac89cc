// How the Windows program names a file whose full path is too long for the
// plain Win32 form. Pure string work, built on every host so that its tests
// run everywhere.
#pragma once

#include <string>

namespace platform {

// The longest full path, terminator included, that Windows takes without the
// \\?\ prefix.
inline constexpr std::size_t WINDOWS_MAX_PATH = 260;

// The full path that `path` names when the current folder is
// `current_folder` (an absolute path), as Windows resolves it: relative,
// rooted (\x), drive-relative (C:x), drive-absolute and UNC (\\server\share)
// forms, with / read as \, doubled separators folded, and "." and ".."
// parts resolved. A drive-relative path on a drive other than the current
// folder's is taken from that drive's root.
std::wstring windows_full_path(const std::wstring& path,
                               const std::wstring& current_folder);

// The path to hand to the system for `path`: `path` itself while its full
// path fits WINDOWS_MAX_PATH, otherwise the full path in its \\?\ (or
// \\?\UNC\) long form, which turns off the system's own normalisation and
// therefore has to be normalised already. Paths already in the \\?\ or the
// device (\\.\) namespace stay as they are.
std::wstring windows_long_path(const std::wstring& path,
                               const std::wstring& current_folder);

// What a Windows path names by its form alone, before the system is asked
// anything (asking would already open a named pipe as its client, or touch
// a device), by Windows' own rules for each form:
// - \\?\, \??\ and \\.\ lead into the system's namespace: a drive (C:) or
//   a volume (Volume{...}) with a path after it is a file, and no name in
//   that path is a device's; PIPE\... is a named pipe, UNC\server\... a
//   server's path; the drive or volume alone, GLOBALROOT and anything else
//   (NUL, COM1, PhysicalDrive0) a device;
// - a UNC path, \\server\share\..., is a file, or a named pipe where the
//   share is PIPE; Windows takes no device names there;
// - any other path (a drive's, rooted, relative) is a device where its last
//   part is a name Windows keeps for one (CON, PRN, AUX, NUL, COM0 to COM9,
//   LPT0 to LPT9, the same with a superscript 1, 2 or 3, CONIN$ and
//   CONOUT$), in any case, with or without an extension, with trailing
//   blanks or dots, or a colon (COM1:); names before it are folders;
// - otherwise a file, as far as the name tells.
// Either separator counts.
enum class WindowsNameKind { file, device, named_pipe };
WindowsNameKind windows_name_kind(const std::wstring& path);

} // namespace platform
