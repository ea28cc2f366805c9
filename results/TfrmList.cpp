#include "results/TfrmList.h"

TfrmList::TfrmList(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmList"));
    setWindowTitle(QStringLiteral("選択モード"));
}

TfrmList::~TfrmList() = default;

void TfrmList::disableCompression()
{
    m_compressionEnabled = false;
}
