/*
 * Gives the open-picture dialog its own list of files, empty at first.
 */
#include "vcl/Dialogs.h"

TOpenPictureDialog::TOpenPictureDialog(TComponent *owner)
    : TComponent(owner), files_(std::make_unique<TStringList>()) {}

TOpenPictureDialog::~TOpenPictureDialog() = default;
