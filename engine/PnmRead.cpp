// Placeholder until the PNM readers land.
#include "KFile.h"
#include "KRgb.h"

int KRgb::LoadPpm(FILE *) { return kfile::Fail(kfNotImage); }
int KRgb::LoadPgm(FILE *) { return kfile::Fail(kfNotImage); }
void KRgb::SkipCommentLines(FILE *) {}
