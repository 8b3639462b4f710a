/*
 * Defines the program-wide search record, starting from the struct's default member values.
 */
#include "AI/search_thread.h"

SearchThread mainSearch;
