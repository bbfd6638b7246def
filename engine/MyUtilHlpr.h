// libmyutil bound at run time: C formatting and file streams for the log line, the status line
// and the statistics files. It has no versioned name.
#pragma once

#include "engine/LibUnit.h"
#include "myutil/myutil.h"

#define ORVELLE_MYUTIL_FUNCS(X) \
    X(my_vsprintf) \
    X(my_vsnprintf) \
    X(my_fprintf) \
    X(my_snprintf) \
    X(my_fopen) \
    X(my_ftell) \
    X(my_fread) \
    X(my_fwrite) \
    X(my_fseek) \
    X(my_fclose)

namespace MyUtilHlpr {
ORVELLE_MYUTIL_FUNCS(ORVELLE_DECLARE_FUNC)
ORVELLE_DECLARE_UNIT_ROUTINES()
}  // namespace MyUtilHlpr
