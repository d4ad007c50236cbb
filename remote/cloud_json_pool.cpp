/*
 * Hands out the one process-wide cloud JSON pool, built on its first use.
 */
#include "remote/cloud_json_pool.h"

namespace tavrel {

CloudJsonPool& cloudJsonPool()
{
    static CloudJsonPool pool;
    return pool;
}

} // namespace tavrel
