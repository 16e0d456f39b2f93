// Reads the user's section of the settings file the module writes
// ("audio.config" under the client's data folder, business/vqcast), to show
// it; all changes go through the module's setters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace audiohost {

// The file the module writes for this user (its folder may not exist yet).
[[nodiscard]] std::filesystem::path settingsFilePath();

// The keys of section `uid`, in file order, names and values trimmed; empty
// if the file or the section is missing. Files above 1 MiB are not read.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> readSettingsSection(
    const std::filesystem::path& path, std::int64_t uid);

}  // namespace audiohost
