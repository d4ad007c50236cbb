#include "shell/adapter_qml.h"
