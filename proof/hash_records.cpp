/*
 * Gives the one process-wide hash table, made on its first call.
 */
#include "proof/hash_records.h"

namespace tavrel {

HashRecords& hashRecords()
{
    static HashRecords table;
    return table;
}

} // namespace tavrel
