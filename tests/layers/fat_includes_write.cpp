// Built only by the layer_probe test, which expects it not to compile: a
// source of fat/ may use disk/ and text/, never the host writer.
#include "fat/tree_walk.h"
#include "write/host_dir.h"
