#include "tests/support/cimg_encoder.h"
