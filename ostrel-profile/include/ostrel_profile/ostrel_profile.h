// Everything of the ostrel profile libraries: the records, the time axis, queries, exchange
// role accounting and calibration.
#pragma once

#include "ostrel_package/profile.h"
#include "ostrel_profile/calibration.h"
#include "ostrel_profile/calibration_partial.h"
#include "ostrel_profile/exchange_roles.h"
#include "ostrel_profile/fleet_query.h"
#include "ostrel_profile/grouping.h"
#include "ostrel_profile/phase_key.h"
#include "ostrel_profile/profile_diff.h"
#include "ostrel_profile/profile_facts.h"
#include "ostrel_profile/query.h"
#include "ostrel_profile/query_definition.h"
#include "ostrel_profile/query_scan.h"
#include "ostrel_profile/role_groups.h"
#include "ostrel_profile/sample_list.h"
#include "ostrel_profile/sample_selection.h"
#include "ostrel_profile/timeline.h"
