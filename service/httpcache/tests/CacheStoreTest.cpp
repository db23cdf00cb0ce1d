// The response decision, storing through handles, closing and removal.
#include "service/httpcache/tests/CacheTestSupport.h"
