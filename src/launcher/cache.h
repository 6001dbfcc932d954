/* The per-user cache of the carried shared objects (see cache.c). */
#ifndef SRC_LAUNCHER_CACHE_H_
#define SRC_LAUNCHER_CACHE_H_

#include <stddef.h>

/* Makes sure the cache folder holds every carried file, checked to be exactly what this
   executable carries, and writes the folder's path into `folder`. 0 when there is no cache
   folder that may be used or written; the caller then loads the files from memory. */
int zelk_cache_prepare(char* folder, size_t size);

#endif /* SRC_LAUNCHER_CACHE_H_ */
