#include "tests/support/ddi_builder.h"
