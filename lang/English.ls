; Tarvox ID server: English texts (the reference language; other languages fall back to it).
[_system]
language_id=1033

[_messages]
attention=Attention
adm_connection_error=The connection to the Tarvox ID service failed or was lost.
adm_server_not_found=The service was not found: it is not running, or its local administration socket is switched off.
adm_access_denied=Access denied: the password is wrong, or the service admits administrators only.
adm_error_code=Error code: %1
adm_close_current_connection=Close the current connection and connect to another service?
adm_fm_main_disconnected=Disconnected
adm_local_server=Local server
adm_fm_main_caption=Tarvox ID server - %1
adm_fm_main_connection_count=Connections: %1
adm_tray_hint=Tarvox ID server - Varnholt
adm_no_system_tray=No system tray: closing the window ends the console.
url_help_admin=https://tarvox.example/docs/admin-console
button_ok=OK
button_yes=Yes
button_no=No

[TfmMain]
windowTitle=Tarvox ID server
pcMain.tabCaptions="Active\n;Idle"
lvActive.columns="#\n;ID\n;IP\n;Computer\n;Read\n;Written"
lvIdle.columns="#\n;ID\n;IP\n;Computer"
mnFile.title=File
mnHelp.title=Help
actUpdateActive.text=Update active
actUpdateIdle.text=Update idle
actUpdate.text=Update
actConnect.text=Connect...
actCloseActive.text=Close active connection
actCloseIdle.text=Close idle connection
actCopyId.text=Copy ID
actAddressBookManager.text=Address book manager...
actServerConfiguration.text=Server configuration...
actSelectLang.text=Select language...
actHelp.text=Documentation...
actAboutProgram.text=About Tarvox ID server...
actShowConsole.text=Show console window
actHideConsole.text=Hide console window
actExit.text=Exit

[TfmConnect]
windowTitle=Connection to Tarvox ID service
rbNamedPipe.text=Named pipe connection (local)
rbTcp.text=TCP/IP connection
lblHost.text=Host:
lblPort.text=Port:
cbUseIPv6.text=Use IPv6
lblPassword.text=Password:
btnConnect.text=Connect
btnCancel.text=Cancel

[TfmInetIdAbout]
windowTitle=About Tarvox ID server
lblTitle.text=Tarvox ID server
lblVersion.text=Version
gbFeedback.title=Feedback
meLegal.plainText=This program is provided as is, without warranty of any kind. Use it at your own risk. The administration channel carries the server's settings and the lists of connected computers\: keep its TCP port closed, or reachable only over a trusted network.
btnOk.text=OK

[TfmMySelectLanguage]
windowTitle=Select the language
btnOk.text=OK
btnCancel.text=Cancel

[TfmProxySettings]
windowTitle=Proxy Settings
cbUseProxy.text=Use proxy server
lblProxyType.text=Proxy type:
lblProxyServer.text=Proxy server:
lblProxyPort.text=Port:
cbNTLMAuth.text=NTLM authentication
cbNeedAuth.text=Proxy server requires a password
gbAuthorization.title=Authorization
lblUsername.text=Username:
lblPassword.text=Password:
lblDomain.text=Domain:
btnImportFromIE.text=Import from IE
btnOk.text=OK
btnCancel.text=Cancel

[TfmSelectInetServer]
windowTitle=Select Internet-ID Server
cbUseDefaultServer.text=Use default server
cbUseIPv6.text=Use IPv6
lblCustomServer.text=Custom server:
lblPort.text=Port:
cbPinCode.text=PIN code:
btnOk.text=OK
