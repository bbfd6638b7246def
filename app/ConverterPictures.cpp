/*
 * Registers the shared pictures on each call, and the converter's picture resources only on the
 * first call.
 */
#include "app/ConverterPictures.h"

#include <QtCore/qglobal.h>

#include "shared/PublicFunctionUnit.h"

static void RegisterConverterPictures() { Q_INIT_RESOURCE(converter_pictures); }

void InitConverterPictures()
{
    InitPictures();
    static const bool registered = (RegisterConverterPictures(), true);
    (void)registered;
}
