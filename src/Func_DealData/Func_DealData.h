// Storing a good read reply into the local image, and completing the
// read-modify-write of a data register bit.
//
// The store functions read the head request of the send queue for where the
// data lies and where it goes. Groups whose characters lie outside the reply,
// and elements outside the area, are skipped. The caller holds the image mutex
// (and, for the read half of a bit write, the list mutex before it).
#ifndef FX_FUNC_DEALDATA_H
#define FX_FUNC_DEALDATA_H

#include <QByteArray>

namespace fx {

void SaveToLocalDataErea(QByteArray* reply);
void SaveBitToUC(QByteArray* reply, unsigned char* area, int areaLen);
void SaveWordToUS(QByteArray* reply, unsigned short* area, int areaLen);
void SaveWordToUI(QByteArray* reply, unsigned int* area, int areaLen);
void SpecialRegisterSave(QByteArray* reply, unsigned short* area, int areaLen);

}  // namespace fx

#endif
