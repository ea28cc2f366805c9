#include "search/TfrmSearch.h"

TfrmSearch::TfrmSearch(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSearch"));
}
