// duvarel-release apt-check: how long the studio's apt repository stays valid (apt_repo.h).
#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "apt_repo.h"
#include "lib/updater/check.h"
#include "tool_support.h"

namespace duvarel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuite = "stable";
constexpr int kMaxValidDays = 3650;
constexpr int kDefaultMinDays = 7;

// A Release date as apt writes and reads it ("Sat, 19 Dec 2026 18:43:05 +0000", or UTC/GMT).
std::optional<std::time_t> release_date(const std::string& text) {
    std::tm tm{};
    const char* rest = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
    if (!rest) return std::nullopt;
    std::string zone = rest;
    zone.erase(0, zone.find_first_not_of(' '));
    std::time_t when = ::timegm(&tm);
    if (zone == "UTC" || zone == "GMT" || zone == "Z") return when;
    int hours = 0, minutes = 0;
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') ||
        zone.find_first_not_of("0123456789", 1) != std::string::npos)
        return std::nullopt;
    hours = std::stoi(zone.substr(1, 2));
    minutes = std::stoi(zone.substr(3, 2));
    std::time_t offset = (hours * 60 + minutes) * 60;
    return zone[0] == '+' ? when - offset : when + offset;
}

std::string field(const std::string& release, const std::string& name) {
    std::istringstream in(release);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ": ", 0) == 0) {
            std::string value = line.substr(name.size() + 2);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
            return value;
        }
    }
    return "";
}

std::string days_and_hours(std::time_t seconds) {
    std::time_t hours = seconds / 3600;
    return std::to_string(hours / 24) + " days " + std::to_string(hours % 24) + " hours";
}

int check_usage() {
    std::cerr
        << "usage: duvarel-release apt-check DIR-or-URL [--min-days N] [--keyring FILE] [--cacert PEM]\n";
    return 2;
}

}  // namespace

int apt_check(int argc, char** argv) {
    std::string where;
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--min-days" || a == "--keyring" || a == "--cacert") && i + 1 < argc) {
            options[a] = argv[++i];
        } else if (a.rfind("--", 0) == 0 || !where.empty()) {
            return check_usage();
        } else {
            where = a;
        }
    }
    if (where.empty()) return check_usage();
    int min_days = kDefaultMinDays;
    if (options.contains("--min-days")) {
        const std::string& value = options["--min-days"];
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), min_days);
        if (ec != std::errc() || end != value.data() + value.size() || min_days < 0 ||
            min_days > kMaxValidDays) {
            std::cerr << "--min-days takes a whole number of days from 0 to " << kMaxValidDays << "\n";
            return 2;
        }
    }

    // The inline-signed Release, from the published address as players fetch it or from the folder.
    while (!where.empty() && where.back() == '/') where.pop_back();
    const std::string path = std::string("/dists/") + kSuite + "/InRelease";
    std::string text;
    if (where.find("://") != std::string::npos) {
        std::string pem;
        if (options.contains("--cacert")) {
            auto read = read_file(options["--cacert"]);
            if (!read) return fail("cannot read " + options["--cacert"]);
            pem = *read;
        }
        auto answer = https_manifest_fetch(UpdaterLimits{}, pem)(where + path);
        if (!answer) return fail(where + path + ": " + answer.error());
        if (answer->status != 200)
            return fail(where + path + ": HTTP status " + std::to_string(answer->status));
        text = answer->body;
    } else {
        auto read = read_file(where + path);
        if (!read) return fail("cannot read " + where + path);
        text = *read;
    }
    if (options.contains("--keyring")) {
        ScratchFolder scratch;
        if (scratch.path.empty()) return fail("cannot make a temporary folder");
        fs::path copy = scratch.path / "InRelease";
        {
            std::ofstream out(copy, std::ios::binary);
            out << text;
        }
        Status s = run_tool({"gpgv", "--keyring", fs::absolute(options["--keyring"]).string(), copy.string()},
                            scratch.path / "gpgv-output");
        if (!s) return fail("the repository's signature does not verify with " + options["--keyring"]);
    }
    std::string until = field(text, "Valid-Until");
    if (until.empty()) return fail("the repository's Release has no Valid-Until");
    auto expiry = release_date(until);
    if (!expiry) return fail("cannot read the repository's Valid-Until: " + until);
    std::time_t left = *expiry - std::time(nullptr);
    if (left <= 0) return fail("expired: the repository was valid until " + until + "; sign it again");
    if (left < static_cast<std::time_t>(min_days) * 86400)
        return fail("valid for " + days_and_hours(left) + " more (until " + until + "), under the " +
                    std::to_string(min_days) + " days asked for: sign it again");
    std::cout << "ok: valid for " << days_and_hours(left) << " more (until " << until << ")\n";
    return 0;
}

}  // namespace duvarel
