// Deployment settings: the product's own update mirrors and support channels. A build for
// another deployment changes only this file.
#pragma once

namespace config::deployment {

// Base URLs of the five default update mirrors, in the order of their IDs
// quellmarch-primary, quellmarch-backup, quellmarch-mirror, reserve-one, reserve-two.
inline constexpr const char* kMirrorBaseURLs[5] = {
    "https://mirror1.quellmarch.example/updates", "https://mirror2.quellmarch.example/updates",
    "https://mirror3.quellmarch.example/updates", "https://mirror4.quellmarch.example/updates",
    "https://mirror5.quellmarch.example/updates",
};

// Targets of the default links of the failure dialogs.
inline constexpr const char* kTelegramChannelURL = "https://telegram.quellmarch.example/channel";
inline constexpr const char* kDiscordInviteURL = "https://discord.quellmarch.example/invite";
inline constexpr const char* kSupportBotURL = "https://support.quellmarch.example/bot";

// The root of trust that update documents must be signed by, as the JSON text of a root
// document ({"type": "quellmarch-root", "version": 1, "threshold": T, "keys": [...]}); empty:
// documents are not verified unless the configuration file names a "trusted_root".
inline constexpr const char* kTrustedRoot = "";

}  // namespace config::deployment
