/*
 * Compile-time constants for the application's identity and its window's size in one place; being
 * `inline`, they can be included by several source files without duplicate definitions.
 */
#pragma once

namespace ostrel {

inline constexpr char kProductName[] = "Ostrel Configurator";
inline constexpr char kVersion[] = "5.0.1";
inline constexpr char kOrganization[] = "Ostrel";
inline constexpr char kAppIdentifier[] = "com.ostrel.configurator";
inline constexpr char kWebProfileName[] = "ostrel-configurator";

inline constexpr int kInitialWidth = 1100;
inline constexpr int kInitialHeight = 720;
inline constexpr int kMinimumWidth = 800;
inline constexpr int kMinimumHeight = 600;

} // namespace ostrel
