// Built by the layer_probe test beside the one that must fail, so that a
// build that fails for another reason is never taken for the layers' doing.
#include "disk/byte_source.h"
#include "fat/tree_walk.h"
#include "text/result.h"
