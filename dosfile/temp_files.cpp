#include "dosfile/temp_files.h"
