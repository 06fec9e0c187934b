#include "DecodeForTest.h"
