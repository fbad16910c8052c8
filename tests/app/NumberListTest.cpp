#include "tests/app/AppFixture.h"
