// The local image: element helpers, type dispatch and the host's value access.
//
// Every helper takes the length of its area (in array elements) and touches
// only elements that lie inside it: elements of a request that fall outside
// the area (negative numbers, or past the end) are ignored, and the loops run
// over the part inside the area only, so a huge count costs nothing. A read
// helper produces bytes only up to the last element inside the area, and
// nothing at all for a read that starts below element 0.
#ifndef FX_FUNC_GETORSETDATA_H
#define FX_FUNC_GETORSETDATA_H

#include "Mitsubishi_FX.h"
#include "common/RegisterTable.h"

namespace fx {

struct LocalImage;

void SetBitToUC(int first, unsigned char* area, int areaLen, QByteArray* values, int count);
void SetBitToUS(int first, unsigned short* area, int areaLen, QByteArray* values, int count);
void SetWordToUS(int first, unsigned short* area, int areaLen, QByteArray* values, int count);
void SetWordToUI(int first, unsigned int* area, int areaLen, QByteArray* values, int count);

void GetBitFromUC(QByteArray& values, const unsigned char* area, int areaLen, int first, int count);
void GetBitFromUS(QByteArray& values, const unsigned short* area, int areaLen, int first, int count);
void GetWordFromUS(QByteArray& values, const unsigned short* area, int areaLen, int first, int count);
void GetWordFromUI(QByteArray& values, const unsigned int* area, int areaLen, int first, int count);

// One area of the image: its array and its length in array elements.
struct AreaRef {
    void* base = nullptr;
    int len = 0;
};
AreaRef AreaOf(LocalImage& image, AreaId area);

// Write/read through the type dispatch; a null type changes nothing.
void WriteToArea(LocalImage& image, const RegisterType* type, int first, QByteArray* values, int count);
void ReadFromArea(LocalImage& image, const RegisterType* type, QByteArray& values, int first, int count);

// Copies var's values into the image under the image mutex; `type` is var's
// register type, looked up by the caller (null: nothing changes). The caller
// must not hold the image mutex.
void WriteDataToLocal(const RegisterType* type, RW_VAR& var);
// The same with the type looked up from var's regType; a null var changes nothing.
void WriteDataToLocal(RW_VAR* var);

}  // namespace fx

#endif
