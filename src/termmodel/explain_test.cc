#include "termmodel/explain.h"
