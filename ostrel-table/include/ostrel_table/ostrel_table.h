// Everything of the profile table: the columns, and how a table is made and turned back into
// records.
#pragma once

#include "ostrel_table/profile_table.h"
#include "ostrel_table/table_builder.h"
