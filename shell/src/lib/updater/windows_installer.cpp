/*
 * Builds the program and parameter text that start an NSIS or MSI installer, splits such a text
 * back into arguments, and words the shell's failure codes. The two command builders escape each
 * relaunch argument for their own installer, then join the parts with single spaces. Quoting must
 * therefore be finished before the join, which adds none.
 */
#include "lib/updater/windows_installer.h"

#include "lib/core/utf8.h"
#include "lib/updater/package.h"

namespace duvarel {
namespace {

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

}  // namespace

std::string nsis_escape(std::string_view arg) {
    // An empty argument needs quotes or it would vanish from the joined text; one holding a slash
    // is quoted even without spaces.
    bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            out += c;
            continue;
        }
        if (c == '"') {
            // The run itself was already copied, so this adds as many again plus one: a\"b becomes
            // a\\\"b, which split_windows_command_line reads back as a\"b.
            out.append(backslashes + 1, '\\');  // double the run, then escape the quote
        }
        backslashes = 0;
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');  // trailing backslashes doubled before the closing quote
        out += '"';
    }
    return out;
}

// The result sits inside the quoted LAUNCHAPPARGS value, where a doubled quote stands for one. A
// plain a b becomes ""a b"", which reaches the client's command line as "a b".
std::string msi_escape(std::string_view raw) {
    std::string arg = to_utf8_lossy(raw);
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string::npos) return arg;
    std::string escaped;
    for (char c : arg) {
        if (c == '"') {
            // Two levels of doubling: four quotes become two in the property's value, and those
            // two are one literal quote inside a quoted argument.
            escaped += "\"\"\"\"";
        } else {
            escaped += c;
        }
    }
    // For an option with a value only the value is quoted, so -k=a b becomes -k=""a b"". The first
    // equals sign divides them; later ones stay in the value.
    std::size_t eq = escaped.find('=');
    if (escaped[0] == '-' && eq != std::string::npos) {
        return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
    }
    return "\"\"" + escaped + "\"\"";
}

WindowsCommand nsis_command(const std::string& installer, std::string_view mode, bool relaunch,
                            const std::vector<std::string>& args) {
    std::vector<std::string> p = installer_switches(mode, relaunch);
    if (relaunch) {
        // Index 0 is the client's own program, so the arguments to pass on start at 1.
        for (std::size_t i = 1; i < args.size(); ++i) p.push_back(nsis_escape(args[i]));
    }
    return {installer, join(p)};
}

WindowsCommand msi_command(const std::string& package, std::string_view mode, bool relaunch,
                           const std::vector<std::string>& args,
                           const std::optional<std::string>& system_root) {
    std::string program = system_root && !system_root->empty()
                              ? *system_root + "\\System32\\msiexec.exe"
                              : "C:\\Windows\\System32\\msiexec.exe";  // never a relative name
    std::vector<std::string> p = {"/i", "\"" + package + "\""};
    // Any mode other than "quiet" and "basicUi" gets the passive switch.
    p.push_back(mode == "quiet" ? "/quiet" : mode == "basicUi" ? "/qb+" : "/passive");
    p.push_back("/promptrestart");
    if (relaunch) {
        p.push_back("AUTOLAUNCHAPP=True");
        std::vector<std::string> escaped;
        for (std::size_t i = 1; i < args.size(); ++i) escaped.push_back(msi_escape(args[i]));
        // The outer quotes keep all the arguments in one property despite the spaces between them;
        // with no arguments the property is set empty.
        p.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
    }
    return {program, join(p)};
}

std::vector<std::string> split_windows_command_line(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < text.size()) {
            char c = text[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t n = 0;
                while (i < text.size() && text[i] == '\\') {
                    ++n;
                    ++i;
                }
                // Backslashes are special only before a quote: each pair gives one. An odd one
                // left over makes the quote literal and consumes it; otherwise the quote stays for
                // the next pass, where it opens or closes quoting. Three and a quote give \".
                if (i < text.size() && text[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    arg += '"';  // "" inside quotes is a literal quote
                    i += 2;
                    continue;
                }
                // The quote itself is dropped but the argument goes on, so "" alone yields an
                // empty argument and an unclosed quote runs to the end of the text.
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

std::string shell_execute_error_text(long code, const std::function<std::string(int)>& system_text) {
    switch (code) {
        case 0: return "the system is out of memory or resources";
        // These codes are also system error numbers, so the system's own text is used, with the
        // number after it.
        case 2:
        case 3:
        case 5:
        case 8:
        case 11: {
            std::string text = system_text ? system_text(static_cast<int>(code)) : "";
            return text + " (os error " + std::to_string(code) + ")";
        }
        case 26: return "a sharing violation occurred";
        case 27:
        case 31: return "no application is associated with the installer";
        case 28:
        case 29:
        case 30: return "the DDE transaction failed";
        case 32: return "the specified DLL was not found";
        default: return "ShellExecuteW failed with code " + std::to_string(code);
    }
}

}  // namespace duvarel
