#include "ScaleImage.h"
