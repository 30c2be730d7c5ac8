#include "formats/compressed_img.h"
