// The toolkit's system resources: default skins (UIDEF:SYS_XML_SKIN) and the default message
// box (LAYOUT:SYS_MSGBOX). The module is only its resource table, read by SResProviderPE.
namespace soui_sys_resource {
extern const int kVersion;
const int kVersion = 1;
}  // namespace soui_sys_resource
