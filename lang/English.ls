; Tarvox ID server: English texts (the reference language; other languages fall back to it).
[_system]
language_id=1033

[_messages]
attention=Attention
adm_connection_error=The connection to the Tarvox ID service failed or was lost.
adm_server_not_found=The service was not found: it is not running, or its local administration socket is switched off.
adm_access_denied=Access denied: the password is wrong, or the service admits administrators only.
adm_tls_failed=No TLS session came about with the server's administration port. A server older than this console takes the plain login only.
adm_key_question_caption=Unknown server key
adm_key_question=The administration port of %1 shows a key that this console does not know yet:\n;\n;%2\n;\n;Compare it with the fingerprint that the server's configuration window, 'TarvoxAdmin config fingerprint' or its event log shows. Trust this key and connect?
adm_key_not_trusted=The key of %1 was not trusted, so nothing was sent to it:\n;%2
adm_key_unknown=The key of %1 is unknown to this console: %2\n;Compare it with the fingerprint that the server's configuration window or event log shows, then connect again with --fingerprint %2
adm_key_changed=The key of %1 is not the one this console trusts for it. It now shows:\n;%2\n;Someone may be listening in between, so nothing was sent. If the server's administrator confirms this key, trust it once with: TarvoxAdmin --host ... --port ... --fingerprint %2 node
adm_error_code=Error code: %1
adm_close_current_connection=Close the current connection and connect to another service?
adm_fm_main_disconnected=Disconnected
adm_local_server=Local server
adm_fm_main_caption=Tarvox ID server - %1
adm_fm_main_connection_count=Connections: %1
adm_fm_main_state_on_node=%1 · %2
adm_node_name=Node: %1
adm_tray_hint=Tarvox ID server - Varnholt
adm_no_system_tray=No system tray: closing the window ends the console.
adm_no_system_proxy=The system names no proxy server (neither the http_proxy variable nor the desktop settings). The proxy settings stay as they are.
button_ok=OK
button_yes=Yes
button_no=No
information=Information
svc_fm_settings_state=Service state: %1
svc_fm_settings_state_stoped=stopped
svc_fm_settings_state_running=running
svc_fm_settings_wait=Please wait...
svc_fm_settings_empty_pass_does_not_allowed=An empty password is not allowed.
svc_fm_settings_pass_length_error=The password must have at least 5 characters.
svc_fm_settings_empty_pin_does_not_allowed=An empty PIN code is not allowed.
svc_fm_settings_pin_length_error=The PIN code must have at least 5 characters.
svc_fm_settings_id_access=Internet-ID access
svc_fm_settings_read_only=Read-only: saving the settings and controlling the service need root. Start the window with sudo to change them.
svc_fm_tls_key_pending=(made when the service starts)
svc_fm_settings_broken_settings=The stored settings could not be read; the window shows the defaults. OK replaces the damaged file.
button_close=Close
adm_config_not_installed=The configuration window cannot be started: %1 is missing.
adm_config_needs_root=The server configuration needs administrator (root) rights, and this console runs without them.
adm_config_how_as_root=Start it from a terminal as root, for example: sudo %1 -config
adm_config_start_pkexec=Start with administrator rights
adm_config_start_failed=%1 could not be started: %2
adm_config_did_not_start=The server configuration did not start: %1
svc_fm_settings_unreadable=The stored settings cannot be read (%1), so nothing is shown and nothing can be changed. Start the window as root, for example with sudo.
svc_fm_settings_td_title=The settings have changes that were not saved.
svc_fm_settings_td_btn1=Discard the changes
svc_fm_settings_td_btn2=Save the changes
svc_fm_settings_save_error=The settings could not be saved (no rights, or the disk is full). The stored settings are unchanged.
fm_ip_filter_range_wrong_ip=The IP address is not valid.
fm_ip_filter_range_wrong_range=The range is not valid: both addresses must be valid, and the first must be lower than the last.
button_cancel=Cancel
access_page_caption=Permissions for %1
access_page_object_name=Object name: %1
access_page_inherited=inherited from %1
access_page_inheritance_btn_disable=Disable inheritance
access_page_inheritance_btn_enable=Enable inheritance
access_page_td_caption=Block inheritance
access_page_td_title=What would you like to do with the current inherited permissions?
access_page_td_text=You are about to block inheritance to this object, so that permissions from its parent objects no longer apply to it.
access_page_td_btn1=Convert inherited permissions into explicit permissions on this object
access_page_td_btn2=Remove all inherited permissions from this object
adm_ab_manager_applies_to_this_and_sub=This object and subobjects
adm_ab_manager_applies_to_this=This object only
adm_ab_manager_applies_to_sub=Subobjects only
select_access_u_and_g_users_or_groups=Select Users or Groups
select_access_u_and_g_users=Select Users
select_access_u_and_g_groups=Select Groups
select_access_u_and_g_users_or_group=Select a User or Group
select_access_u_and_g_user=Select a User
select_access_u_and_g_group=Select a Group
access_msk_full_control=All access
access_msk_modify=Modify
access_msk_read=Read
access_msk_raccess_all_access=All access
access_msk_raccess_remote_control=Remote Control
access_msk_raccess_view_only=View Only
access_msk_raccess_file_transfer=File Transfer
access_msk_raccess_redirect=Redirect
access_msk_raccess_remote_access_features=Remote Access Features
access_msk_raccess_communication_features=Communication Features
access_msk_raccess_power_control=Power Control
access_msk_raccess_remote_upgrade=Remote Upgrade
access_msk_raccess_remote_settings=Remote Settings
error=Error
warning=Warning
question=Question
modified=modified
default=Default
proxy_none=None
proxy_server=Proxy server: %1
inet_id_server_name=Internet-ID Server: %1
adm_new_address_book=New address book
adm_new_group=New folder
adm_new_connection=New connection
fm_add_edit_ab_caption_new=New address book
fm_add_edit_ab_caption_edit=Address book "%1"
fm_add_edit_ab_group_caption_new=New folder
fm_add_edit_ab_group_caption_edit=Folder "%1"
fm_add_edit_ab_connection_caption_new=New connection
fm_add_edit_ab_connection_caption_edit=Connection "%1"
fm_auto_import_template_caption=Template for imported connections
fm_add_edit_user_caption_new=New user
fm_add_edit_user_caption_edit=User "%1"
fm_add_edit_user_already_exists=A user named "%1" already exists.
fm_add_edit_ab_user_group_caption_new=New user group
fm_add_edit_ab_user_group_caption_edit=User group "%1"
fm_add_edit_ab_user_group_already_exists=A user group named "%1" already exists.
adm_pwd_state_empty=No password is set.
adm_pwd_state_set=A password is set.
adm_security_password_must_be_same=The two passwords are not the same.
adm_security_empty_pass_does_not_allowed=An empty password is not allowed.
adm_security_pass_length_error=The password must have at least 4 characters.
adm_ab_manager_caption=Address book manager
adm_ab_manager_service_node_address_books=Address books
adm_ab_manager_service_node_users=Users
adm_ab_manager_service_node_groups=Groups
adm_ab_manager_td_title=The address books have changes that were not applied.
adm_ab_manager_td_btn1=Discard the changes
adm_ab_manager_td_btn2=Apply the changes
adm_ab_manager_apply_changes_first=Apply your changes first.
adm_ab_manager_bad_context=The server sent address books that cannot be read. The window keeps what it shows.
adm_ab_manager_not_connected=There is no connection to the server. Your changes are kept; apply them once the console is connected again.
adm_ab_manager_move_into_itself=A folder cannot be moved into itself or into one of its subfolders.
adm_delete_ab_request=Delete "%1"?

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
btnSystemProxy.text=Use system proxy settings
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

[TfmInetIdServerSettings]
windowTitle=Tarvox ID server - Config
pcSettings.tabCaptions="Service state\n;Communication\n;Access and administration\n;Authentication\n;Log"
btnStart.text=Start
btnStop.text=Stop
btnInstall.text=Install
btnUninstall.text=Uninstall
btnFirewallIntegrate.text=Integrate with firewall
gbPorts.title=Communication port
btnPortAdd.text=Add...
btnPortEdit.text=Edit...
btnPortRemove.text=Remove
btnIPFilter.text=IP-filter...
cbUsePin.text=PIN code:
cbPinForViewer.text=Require PIN on Viewer
cbUserAccess.text=Enable permission-based Internet-ID access
btnSpecifyUsers.text=Users...
cbAllowNamedPipes.text=Allow named pipes connection (local connection)
cbNamedPipeRequireAdminRights.text=Require administrator rights
cbAllowTCP.text=Allow TCP/IP connection
lblTCPPassword.text=Password:
edTCPPassword.placeholderText=Enter password
lblTCPPort.text=Administration port:
lblTCPFingerprint.text=Key fingerprint:
cbAutostartAdminModule.text=Start Administrator Console automatically
lblPublicKey.text=Public key:
btnGenerateNewKeyPair.text=Generate new key
cbLogEventAndError.text=Event and error log
cbLogConnection.text=Connection log
btnLang.text=Language
btnOK.text=OK
btnCancel.text=Cancel

[TfmIPFilter]
windowTitle=IP-filter
tcPermissions.tabCaptions="Black list\n;White list"
actAdd.text=Add
actAdd.toolTip=Add range
actEdit.text=Edit
actEdit.toolTip=Edit range
actDelete.text=Delete
actDelete.toolTip=Delete range
rbUseBlackList.text=Use black list
rbUseWhiteList.text=Use white list
btnOK.text=OK
btnCancel.text=Cancel

[TfmFilterIPRange]
windowTitle=Select range or IP
rbSingleIp.text=Single IP
rbIpRange.text=IP range
lblRangeBegin.text=Range begin:
lblRangeEnd.text=Range end:
sbPasteSingleIp.text=Paste
sbPasteRangeBegin.text=Paste
sbPasteRangeEnd.text=Paste
btnSelectIp.text=<- IP
btn255.text=1…255
btnOK.text=OK
btnCancel.text=Cancel

[TfmPortNumber]
windowTitle=Port number
btnOK.text=OK

[TfmAccessPage]
windowTitle=Access Page
lvAces.columns="Name\n;Applies to"
btnAdd.text=Add...
btnRemove.text=Remove
gbRights.title=Permissions
lblRight.text=Permission
lblAllow.text=Allow
lblDeny.text=Deny
cbReplaceChildPermissions.text=Replace all child object permission entries with inheritable permission entries from this object
btnOk.text=OK
btnCancel.text=Cancel

[TfmSelectAccessUsersAndGroups]
windowTitle=Select Users or Groups
lvPrincipals.columns="Name\n;Description"
btnSelect.text=Select
btnCancel.text=Cancel

[TfmAddEditAddressBook]
windowTitle=Address book
pcMain.tabCaptions=General
lblName.text=Address book name:
btnSecurity.text=Security...
btnOk.text=OK
btnCancel.text=Cancel

[TfmAddEditABGroup]
windowTitle=Group
pcMain.tabCaptions=General
lblName.text=Group name:
btnSecurity.text=Security...
btnOk.text=OK
btnCancel.text=Cancel

[TfmAddEditConnection]
windowTitle=Connection
pcMain.tabCaptions="General\n;Connection\n;Network\n;Security"
lblName.text=Connection name:
btnSecurity.text=Security...
rbDirect.text=Direct connection
lblPeerHost.text=IP address or DNS name:
rbInternetId.text=Internet-ID connection
lblPeerId.text=ID:
btnChangeServer.text=Change
lblPort.text=Host's port:
btnResetPort.text=Reset
cbUseIPv6.text=Use IPv6
cbAllowCallback.text=Accept callback connections automatically
cbUseCascade.text=Use cascade connection
btnProxy.text=Proxy settings...
gbSinglePassword.title=Single password security
cbSavePassword.text=Save password
cbAutoLogon.text=Auto-logon
gbUserSecurity.title=Quorvex security
lblMyUserName.text=User:
lblMyUserPassword.text=Password:
cbMyUserSavePassword.text=Save password
cbNeedMyUserName.text=Send user name (legacy)
gbServerAuthority.title=Server authority (legacy)
cbNeedAuthorityHost.text=Shared secret
btnOk.text=OK
btnCancel.text=Cancel

[TfmAddEditUser]
windowTitle=User
pcMain.tabCaptions="General\n;Person\n;Contact info"
lblName.text=User logon name:
cbActive.text=Active
btnChangePassword.text=Change password...
cbForceCustomServerSec.text=Force custom server security
lblDescription.text=Description:
lblNotes.text=Notes:
lblFirstName.text=First name:
lblSecondName.text=Last name:
lblInitials.text=Initials:
lblCompany.text=Company:
lblPosition.text=Position:
lblPhone.text=Phone number:
lblEmail.text=Email:
lblWebsite.text=Web page:
lblOffice.text=Office:
lblAddress.text=Address:
lblCountry.text=Country:
btnOk.text=OK
btnCancel.text=Cancel

[TfmAddressBookPwd]
windowTitle=Set Password
edPassword.placeholderText=Type the password
edPassword2.placeholderText=Re-type the password
btnOk.text=OK
btnCancel.text=Cancel

[TfmAddEditUserGroup]
windowTitle=User group
pcMain.tabCaptions="General\n;Members"
lblName.text=Group name:
cbActive.text=Active
lblDescription.text=Description:
lblNotes.text=Notes:
lvMembers.columns="Name\n;Description"
btnAddMember.text=Add...
btnRemoveMember.text=Remove
btnOk.text=OK
btnCancel.text=Cancel

[TfmAutoImport]
windowTitle=Auto import
cbUseAutoImport.text=Use auto import
lblTarget.text=Automatically add newly connected Hosts as connections into:
btnDefaultConnection.text=Default connection properties...
btnOk.text=OK
btnCancel.text=Cancel

[TfmAddressBookManager]
windowTitle=Address book manager
lvItems.columns="Name\n;Description"
mnFile.title=File
mnEdit.title=Edit
mnHelp.title=Help
tbMain.windowTitle=Toolbar
actStructAddressBookNew.text=Create new address book...
actListAddressBookNew.text=Create new address book...
actStructAddressBookEdit.text=Edit address book...
actListAddressBookEdit.text=Edit address book...
actStructAddressBookDelete.text=Delete address book
actListAddressBookDelete.text=Delete address book
actStructGroupAdd.text=Create new folder...
actListGroupAdd.text=Create new folder...
actStructGroupEdit.text=Edit folder...
actListGroupEdit.text=Edit folder...
actStructGroupDelete.text=Delete folder
actListGroupDelete.text=Delete folder
actListConnectionAdd.text=Create new connection...
actListConnectionEdit.text=Edit connection...
actListConnectionDelete.text=Delete connection
actListCopyInternetId.text=Copy Internet-ID
actListUserAdd.text=Create new user...
actListUserEdit.text=Edit user...
actListUserDelete.text=Delete user
actListAccessGroupAdd.text=Create new group...
actListAccessGroupEdit.text=Edit group...
actListAccessGroupDelete.text=Delete group
actApplyChanges.text=Apply changes
actRefresh.text=Refresh
actClose.text=Close
actExecute.text=Execute
actAutoImport.text=Auto import...
actDocumentation.text=Documentation...
actToolNew.text=New
actToolNewFolder.text=New folder
actToolEdit.text=Edit
actToolDelete.text=Delete
actCut.text=Cut
actPaste.text=Paste
