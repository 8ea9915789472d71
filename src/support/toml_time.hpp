// The UTC instant of a TOML date-time, for the readers of TOML files (the
// only units that need the TOML library's header).
#pragma once

#include <optional>

#include <toml++/toml.h>

namespace zeplix {

// A TOML offset date-time, local date-time or date as UTC seconds: one with
// an offset is converted by its own offset, one without by
// `offset_minutes` (local time = UTC + offset), a bare date is its midnight.
// nullopt for a node of any other kind.
std::optional<double> toml_utc_seconds(const toml::node& n, int offset_minutes = 0);

}  // namespace zeplix
