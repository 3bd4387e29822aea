#pragma once
#include "qt_stand_in.h"
// Declared only: the Windows test program uses no JSON.
class QJsonObject {};
class QJsonArray {};
