#include "platform/windows_path.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <vector>

namespace platform {
namespace {

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool starts_with(const std::wstring& text, std::wstring_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The prefixes of the long form, and the two separators that lead a UNC
// path (\\server\share).
constexpr std::wstring_view LONG_PREFIX = LR"(\\?\)";
constexpr std::wstring_view LONG_UNC_PREFIX = LR"(\\?\UNC\)";
constexpr std::wstring_view DEVICE_PREFIX = LR"(\\.\)";
constexpr std::wstring_view UNC_LEAD = LR"(\\)";

// `text` with ASCII letters in upper case.
std::wstring upper(std::wstring_view text) {
    std::wstring result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](wchar_t c) {
        return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A')
                                      : c;
    });
    return result;
}

// Whether `part` of a path is a name Windows keeps for a device: the part
// up to its first dot, trailing blanks taken off, or the whole part with
// trailing blanks and dots taken off.
bool is_device_name(std::wstring_view part) {
    std::wstring_view stem = part.substr(0, part.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') {
        stem.remove_suffix(1);
    }
    const std::wstring name = upper(stem);
    constexpr std::wstring_view kKept[] = {L"CON", L"PRN",    L"AUX",
                                           L"NUL", L"CONIN$", L"CONOUT$"};
    if (std::find(std::begin(kKept), std::end(kKept), name) !=
        std::end(kKept)) {
        return true;
    }
    if (name.size() == 4 && (name.rfind(L"COM", 0) == 0 ||
                             name.rfind(L"LPT", 0) == 0)) {
        const wchar_t last = name[3];
        return (last >= L'0' && last <= L'9') || last == L'\u00B9' ||
               last == L'\u00B2' || last == L'\u00B3';
    }
    return false;
}

// Drive letters are A to Z, in either case.
wchar_t drive_letter(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool has_drive(const std::wstring& path) {
    return path.size() >= 2 && path[1] == L':' &&
           drive_letter(path[0]) >= L'A' && drive_letter(path[0]) <= L'Z';
}

// A path with its \\?\ or \\?\UNC\ prefix taken off.
std::wstring without_long_prefix(const std::wstring& path) {
    if (starts_with(path, LONG_UNC_PREFIX)) {
        return std::wstring(UNC_LEAD) + path.substr(LONG_UNC_PREFIX.size());
    }
    if (starts_with(path, LONG_PREFIX)) {
        return path.substr(LONG_PREFIX.size());
    }
    return path;
}

// The root of an absolute path: "C:" or "\\server\share"; `rest` gets what
// follows it.
std::wstring split_root(const std::wstring& path, std::wstring& rest) {
    if (has_drive(path)) {
        rest = path.substr(2);
        return path.substr(0, 2);
    }
    // \\server\share: the two names after the leading separators.
    std::size_t end = 2;
    for (int name = 0; name < 2 && end < path.size(); ++name) {
        while (end < path.size() && is_separator(path[end])) {
            ++end;
        }
        while (end < path.size() && !is_separator(path[end])) {
            ++end;
        }
    }
    rest = path.substr(end);
    std::wstring root = path.substr(0, end);
    std::replace(root.begin(), root.end(), L'/', L'\\');
    return root;
}

// `root` followed by the parts of `rest`, with "." and ".." resolved and
// empty parts dropped; a separator at the end stays.
std::wstring join_normalised(const std::wstring& root,
                             const std::wstring& rest) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !is_separator(rest[end])) {
            ++end;
        }
        const std::wstring part = rest.substr(start, end - start);
        if (part == L"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::wstring full = root;
    for (const std::wstring& part : parts) {
        full += L'\\';
        full += part;
    }
    if (parts.empty() || (!rest.empty() && is_separator(rest.back()))) {
        full += L'\\';
    }
    return full;
}

bool same_drive(const std::wstring& a, const std::wstring& b) {
    return has_drive(a) && has_drive(b) &&
           drive_letter(a[0]) == drive_letter(b[0]);
}

} // namespace

std::wstring windows_full_path(const std::wstring& path,
                               const std::wstring& current_folder) {
    const std::wstring current = without_long_prefix(current_folder);
    std::wstring rest;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        const std::wstring root = split_root(path, rest); // UNC
        return join_normalised(root, rest);
    }
    if (has_drive(path)) {
        if (path.size() > 2 && is_separator(path[2])) {
            return join_normalised(path.substr(0, 2), path.substr(2));
        }
        // C:x is relative to the current folder of drive C:, which is known
        // only for the current drive.
        if (same_drive(path, current)) {
            const std::wstring root = split_root(current, rest);
            // A bare C: is that folder itself, with no separator added.
            return join_normalised(
                root, path.size() == 2 ? rest : rest + L'\\' + path.substr(2));
        }
        return join_normalised(path.substr(0, 2), L'\\' + path.substr(2));
    }
    const std::wstring root = split_root(current, rest);
    if (!path.empty() && is_separator(path[0])) {
        return join_normalised(root, path); // rooted on the current drive
    }
    return join_normalised(root, rest + L'\\' + path);
}

std::wstring windows_long_path(const std::wstring& path,
                               const std::wstring& current_folder) {
    if (starts_with(path, LONG_PREFIX) || starts_with(path, DEVICE_PREFIX)) {
        return path;
    }
    const std::wstring full = windows_full_path(path, current_folder);
    if (full.size() < WINDOWS_MAX_PATH) {
        return path;
    }
    // Built by appending: GCC 12, optimising the Windows build at link
    // time, takes the prefix added to a string for a copy past its end
    // (-Wstringop-overread).
    std::wstring long_path(starts_with(full, UNC_LEAD) ? LONG_UNC_PREFIX
                                                       : LONG_PREFIX);
    long_path.append(full, starts_with(full, UNC_LEAD) ? UNC_LEAD.size() : 0);
    return long_path;
}

namespace {

// A path in the form \\server\share\...: a server's pipe where its share is
// PIPE, otherwise a file (Windows takes no device names in a UNC path).
WindowsNameKind unc_kind(std::wstring_view loud) {
    const std::size_t server_end = loud.find(L'\\', UNC_LEAD.size());
    if (server_end != std::wstring::npos &&
        loud.compare(server_end, 6, LR"(\PIPE\)") == 0) {
        return WindowsNameKind::named_pipe;
    }
    return WindowsNameKind::file;
}

// What `rest`, a path after \\?\, \??\ or \\.\, names: an object of the
// system's own namespace, its first part. A drive (C:) or a volume
// (Volume{...}) with a path after it is a file, and no part of that path is
// a device name; the drive or volume alone is the volume's device. UNC
// leads to a server, PIPE to the pipes; anything else (NUL, COM1,
// GLOBALROOT, PhysicalDrive0) is a device.
WindowsNameKind namespace_kind(std::wstring_view rest) {
    const std::size_t end = rest.find(L'\\');
    const std::wstring_view first = rest.substr(0, end);
    const bool path_after = end != std::wstring_view::npos;
    if (first == L"PIPE") {
        return path_after ? WindowsNameKind::named_pipe
                          : WindowsNameKind::device;
    }
    if (first == L"UNC" && path_after) {
        return unc_kind(std::wstring(UNC_LEAD) +
                        std::wstring(rest.substr(end + 1)));
    }
    const bool drive = first.size() == 2 && first[1] == L':' &&
                       first[0] >= L'A' && first[0] <= L'Z';
    const bool volume = first.rfind(L"VOLUME{", 0) == 0 && first.back() == L'}';
    return (drive || volume) && path_after ? WindowsNameKind::file
                                           : WindowsNameKind::device;
}

} // namespace

WindowsNameKind windows_name_kind(const std::wstring& path) {
    std::wstring name(path);
    std::replace(name.begin(), name.end(), L'/', L'\\');
    const std::wstring loud = upper(name);
    constexpr std::array<std::wstring_view, 3> kNamespaces{
        LONG_PREFIX, LR"(\??\)", DEVICE_PREFIX};
    const auto* const prefix = std::find_if(
        kNamespaces.begin(), kNamespaces.end(),
        [&loud](std::wstring_view lead) { return starts_with(loud, lead); });
    if (prefix != kNamespaces.end()) {
        return namespace_kind(std::wstring_view(loud).substr(prefix->size()));
    }
    if (starts_with(loud, UNC_LEAD)) {
        return unc_kind(loud);
    }
    // A path of the Win32 forms (drive, rooted, relative): Windows takes its
    // last part for a device where that is a name kept for one, a colon
    // after it as well (COM1:, NUL:); trailing separators are passed over.
    std::wstring_view rest(name);
    while (!rest.empty() && rest.back() == L'\\') {
        rest.remove_suffix(1);
    }
    std::size_t start = rest.find_last_of(L'\\');
    start = start == std::wstring_view::npos ? 0 : start + 1;
    if (start == 0 && has_drive(name)) {
        start = 2; // C:NUL, on the drive's current folder
    }
    std::wstring_view last = rest.substr(std::min(start, rest.size()));
    if (!last.empty() && last.back() == L':') {
        last.remove_suffix(1);
    }
    return is_device_name(last) ? WindowsNameKind::device
                                : WindowsNameKind::file;
}

} // namespace platform
