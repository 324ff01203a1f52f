/* C programs include the header as it ships: it must compile as C89 with no extension. */
#include <zelmar32.h>

int zelmar_header_c89(ReaderHandle handle);

int zelmar_header_c89(ReaderHandle handle) {
  static const int types[] = {IC_CARD_SLE4442, IC_CARD_SLE4428, IC_CARD_102,      IC_CARD_1604,
                              IC_CARD_4406,    IC_CARD_EEPROM8, IC_CARD_EEPROM32, IC_CARD_FLASH264};
  IcResult r = IC_InitType(handle, types[0]);
  return r == IC_ERR_PARAM ? 1 : 0;
}
