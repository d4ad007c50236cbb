#include "shell/global_shunt.h"

namespace tavrel {

int GlobalShunt::errorType(int type)
{
    if (type == 0x2000 || (type >= 0x2003 && type <= 0x2007) || type == 0x2009 || type == 0x200A ||
        (type >= 0x200E && type <= 0x2019))
        return TileError;
    if (type == 2 || (type >= 0x4000 && type <= 0x4009) || (type >= 0x4010 && type <= 0x4012))
        return AdapterError;
    if (type == 0x1000 || type == 0x1001 || type == 0x5000 || (type >= 0x6000 && type <= 0x6002))
        return ScreenError;
    return ControllerError;
}

} // namespace tavrel
