// What the facts about a profile say to a person: the warnings about what every analysis reads
// otherwise than its writer meant, for `info` and for every command's standard error.
#pragma once

#include <string>
#include <vector>

#include "ostrel_profile/profile_facts.h"

namespace ostrel_cli {

/// Returns one warning for each kind of misreading found, for a person: empty when there is none.
/// Long lists of tiles name the first `ostrel_profile::kFactsListLength` and count the rest.
[[nodiscard]] std::vector<std::string> warnings(const ostrel_profile::Misreadings& misreadings);

}  // namespace ostrel_cli
