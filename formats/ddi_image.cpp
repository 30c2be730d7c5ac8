#include "formats/ddi_image.h"
