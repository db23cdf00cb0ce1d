// A long random run of stores, removals and reloads, checked after every
// step by the independent walker of the file format.
#include "service/httpcache/tests/CacheTestSupport.h"
