#include "vcl/Dialogs.h"

TOpenDialog::TOpenDialog(TComponent *owner) : TComponent(owner), files_(std::make_unique<TStringList>()) {}

TOpenDialog::~TOpenDialog() = default;
