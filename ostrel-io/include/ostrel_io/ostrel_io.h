// Everything of ostrel's files: reading profile reports, as records or as tables, and calibration
// databases, writing every record as JSON, profile tables in their binary form, and the error
// they report.
#pragma once

#include "ostrel_io/binary_table.h"
#include "ostrel_io/calibration_reader.h"
#include "ostrel_io/error.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_io/report_reader.h"
#include "ostrel_io/table_reader.h"
