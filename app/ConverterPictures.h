// The converter's window pictures live in a static library; the forms' pixmaps name them, so
// they must be registered before the first form is set up.
#pragma once

void InitConverterPictures();
