; Tarvox ID server: deutsche Texte.
[_system]
language_id=1031

[_messages]
attention=Achtung
adm_connection_error=Die Verbindung zum Tarvox-ID-Dienst ist fehlgeschlagen oder wurde getrennt.
adm_server_not_found=Der Dienst wurde nicht gefunden: Er läuft nicht, oder sein lokaler Verwaltungs-Socket ist abgeschaltet.
adm_access_denied=Zugriff verweigert: Das Kennwort ist falsch, oder der Dienst lässt nur Administratoren zu.
adm_tls_failed=Mit dem Verwaltungsport des Servers kam keine TLS-Sitzung zustande. Ein Server, der älter als diese Konsole ist, nimmt nur die Anmeldung ohne Verschlüsselung an.
adm_key_question_caption=Unbekannter Serverschlüssel
adm_key_question=Der Verwaltungsport von %1 zeigt einen Schlüssel, den diese Konsole noch nicht kennt:\n;\n;%2\n;\n;Vergleichen Sie ihn mit dem Fingerabdruck, den das Konfigurationsfenster des Servers, 'TarvoxAdmin config fingerprint' oder sein Ereignisprotokoll zeigt. Diesem Schlüssel vertrauen und verbinden?
adm_key_not_trusted=Dem Schlüssel von %1 wurde nicht vertraut, daher wurde nichts an ihn gesendet:\n;%2
adm_key_unknown=Der Schlüssel von %1 ist dieser Konsole unbekannt: %2\n;Vergleichen Sie ihn mit dem Fingerabdruck, den das Konfigurationsfenster oder das Ereignisprotokoll des Servers zeigt, und verbinden Sie dann erneut mit --fingerprint %2
adm_key_changed=Der Schlüssel von %1 ist nicht der, dem diese Konsole für ihn vertraut. Er zeigt jetzt:\n;%2\n;Jemand könnte dazwischen mithören, daher wurde nichts gesendet. Bestätigt der Administrator des Servers diesen Schlüssel, vertrauen Sie ihm einmal mit: TarvoxAdmin --host ... --port ... --fingerprint %2 node
adm_error_code=Fehlercode: %1
adm_close_current_connection=Die aktuelle Verbindung schließen und mit einem anderen Dienst verbinden?
adm_fm_main_disconnected=Nicht verbunden
adm_local_server=Lokaler Server
adm_fm_main_caption=Tarvox-ID-Server - %1
adm_fm_main_connection_count=Verbindungen: %1
adm_fm_main_state_on_node=%1 · %2
adm_node_name=Knoten: %1
adm_tray_hint=Tarvox-ID-Server - Varnholt
adm_no_system_tray=Kein Infobereich: Schließen beendet die Konsole.
adm_no_system_proxy=Das System nennt keinen Proxyserver (weder die Variable http_proxy noch die Desktop-Einstellungen). Die Proxy-Einstellungen bleiben, wie sie sind.
button_ok=OK
button_yes=Ja
button_no=Nein
information=Information
svc_fm_settings_state=Dienststatus: %1
svc_fm_settings_state_stoped=angehalten
svc_fm_settings_state_running=läuft
svc_fm_settings_wait=Bitte warten...
svc_fm_settings_empty_pass_does_not_allowed=Ein leeres Kennwort ist nicht erlaubt.
svc_fm_settings_pass_length_error=Das Kennwort muss mindestens 5 Zeichen haben.
svc_fm_settings_empty_pin_does_not_allowed=Ein leerer PIN-Code ist nicht erlaubt.
svc_fm_settings_pin_length_error=Der PIN-Code muss mindestens 5 Zeichen haben.
svc_fm_settings_id_access=Internet-ID-Zugriff
svc_fm_settings_read_only=Nur lesen: Zum Speichern der Einstellungen und zur Steuerung des Dienstes sind Root-Rechte nötig. Starten Sie das Fenster mit sudo, um sie zu ändern.
svc_fm_tls_key_pending=(wird beim Start des Dienstes erzeugt)
svc_fm_settings_broken_settings=Die gespeicherten Einstellungen konnten nicht gelesen werden; das Fenster zeigt die Standardwerte. OK ersetzt die beschädigte Datei.
button_close=Schließen
adm_config_not_installed=Das Konfigurationsfenster kann nicht gestartet werden: %1 fehlt.
adm_config_needs_root=Die Serverkonfiguration braucht Administratorrechte (Root), und diese Konsole läuft ohne sie.
adm_config_how_as_root=Starten Sie sie in einem Terminal als Root, zum Beispiel: sudo %1 -config
adm_config_start_pkexec=Mit Administratorrechten starten
adm_config_start_failed=%1 konnte nicht gestartet werden: %2
adm_config_did_not_start=Die Serverkonfiguration wurde nicht gestartet:
%1
svc_fm_settings_unreadable=Die gespeicherten Einstellungen können nicht gelesen werden (%1); daher wird nichts angezeigt und nichts kann geändert werden. Starten Sie das Fenster als Root, zum Beispiel mit sudo.
svc_fm_settings_td_title=Die Einstellungen enthalten Änderungen, die noch nicht gespeichert wurden.
svc_fm_settings_td_btn1=Änderungen verwerfen
svc_fm_settings_td_btn2=Änderungen speichern
svc_fm_settings_save_error=Die Einstellungen konnten nicht gespeichert werden (keine Rechte oder der Datenträger ist voll). Die gespeicherten Einstellungen bleiben unverändert.
fm_ip_filter_range_wrong_ip=Die IP-Adresse ist ungültig.
fm_ip_filter_range_wrong_range=Der Bereich ist ungültig: Beide Adressen müssen gültig sein, und die erste muss kleiner als die letzte sein.
button_cancel=Abbrechen
access_page_caption=Berechtigungen für %1
access_page_object_name=Objektname: %1
access_page_inherited=geerbt von %1
access_page_inheritance_btn_disable=Vererbung deaktivieren
access_page_inheritance_btn_enable=Vererbung aktivieren
access_page_td_caption=Vererbung blockieren
access_page_td_title=Was soll mit den aktuell geerbten Berechtigungen geschehen?
access_page_td_text=Sie sind dabei, die Vererbung für dieses Objekt zu blockieren. Berechtigungen der übergeordneten Objekte gelten dann nicht mehr für dieses Objekt.
access_page_td_btn1=Geerbte Berechtigungen in explizite Berechtigungen dieses Objekts umwandeln
access_page_td_btn2=Alle geerbten Berechtigungen von diesem Objekt entfernen
adm_ab_manager_applies_to_this_and_sub=Dieses Objekt und untergeordnete Objekte
adm_ab_manager_applies_to_this=Nur dieses Objekt
adm_ab_manager_applies_to_sub=Nur untergeordnete Objekte
select_access_u_and_g_users_or_groups=Benutzer oder Gruppen auswählen
select_access_u_and_g_users=Benutzer auswählen
select_access_u_and_g_groups=Gruppen auswählen
select_access_u_and_g_users_or_group=Benutzer oder Gruppe auswählen
select_access_u_and_g_user=Benutzer auswählen
select_access_u_and_g_group=Gruppe auswählen
access_msk_full_control=Vollzugriff
access_msk_modify=Ändern
access_msk_read=Lesen
access_msk_raccess_all_access=Vollzugriff
access_msk_raccess_remote_control=Fernsteuerung
access_msk_raccess_view_only=Nur ansehen
access_msk_raccess_file_transfer=Dateiübertragung
access_msk_raccess_redirect=Umleitung
access_msk_raccess_remote_access_features=Fernzugriffsfunktionen
access_msk_raccess_communication_features=Kommunikationsfunktionen
access_msk_raccess_power_control=Energieverwaltung
access_msk_raccess_remote_upgrade=Fernaktualisierung
access_msk_raccess_remote_settings=Ferneinstellungen
error=Fehler
warning=Warnung
question=Frage
modified=geändert
default=Standard
proxy_none=Keiner
proxy_server=Proxyserver: %1
inet_id_server_name=Internet-ID-Server: %1
adm_new_address_book=Neues Adressbuch
adm_new_group=Neuer Ordner
adm_new_connection=Neue Verbindung
fm_add_edit_ab_caption_new=Neues Adressbuch
fm_add_edit_ab_caption_edit=Adressbuch „%1“
fm_add_edit_ab_group_caption_new=Neuer Ordner
fm_add_edit_ab_group_caption_edit=Ordner „%1“
fm_add_edit_ab_connection_caption_new=Neue Verbindung
fm_add_edit_ab_connection_caption_edit=Verbindung „%1“
fm_auto_import_template_caption=Vorlage für importierte Verbindungen
fm_add_edit_user_caption_new=Neuer Benutzer
fm_add_edit_user_caption_edit=Benutzer „%1“
fm_add_edit_user_already_exists=Ein Benutzer namens „%1“ existiert bereits.
fm_add_edit_ab_user_group_caption_new=Neue Benutzergruppe
fm_add_edit_ab_user_group_caption_edit=Benutzergruppe „%1“
fm_add_edit_ab_user_group_already_exists=Eine Benutzergruppe namens „%1“ existiert bereits.
adm_pwd_state_empty=Kein Kennwort gesetzt.
adm_pwd_state_set=Ein Kennwort ist gesetzt.
adm_security_password_must_be_same=Die beiden Kennwörter stimmen nicht überein.
adm_security_empty_pass_does_not_allowed=Ein leeres Kennwort ist nicht erlaubt.
adm_security_pass_length_error=Das Kennwort muss mindestens 4 Zeichen lang sein.
adm_ab_manager_caption=Adressbuchverwaltung
adm_ab_manager_service_node_address_books=Adressbücher
adm_ab_manager_service_node_users=Benutzer
adm_ab_manager_service_node_groups=Gruppen
adm_ab_manager_td_title=Die Adressbücher enthalten Änderungen, die noch nicht übernommen wurden.
adm_ab_manager_td_btn1=Änderungen verwerfen
adm_ab_manager_td_btn2=Änderungen übernehmen
adm_ab_manager_apply_changes_first=Übernehmen Sie zuerst Ihre Änderungen.
adm_ab_manager_bad_context=Der Server hat Adressbücher gesendet, die nicht gelesen werden können. Das Fenster behält den angezeigten Stand.
adm_ab_manager_not_connected=Es besteht keine Verbindung zum Server. Ihre Änderungen bleiben erhalten; übernehmen Sie sie, sobald die Konsole wieder verbunden ist.
adm_ab_manager_move_into_itself=Ein Ordner kann nicht in sich selbst oder in einen seiner Unterordner verschoben werden.
adm_delete_ab_request=„%1“ löschen?

[TfmMain]
windowTitle=Tarvox-ID-Server
pcMain.tabCaptions="Aktiv\n;Wartend"
lvActive.columns="#\n;ID\n;IP\n;Computer\n;Gelesen\n;Geschrieben"
lvIdle.columns="#\n;ID\n;IP\n;Computer"
mnFile.title=Datei
mnHelp.title=Hilfe
actUpdateActive.text=Aktive aktualisieren
actUpdateIdle.text=Wartende aktualisieren
actUpdate.text=Aktualisieren
actConnect.text=Verbinden...
actCloseActive.text=Aktive Verbindung schließen
actCloseIdle.text=Wartende Verbindung schließen
actCopyId.text=ID kopieren
actAddressBookManager.text=Adressbuchverwaltung...
actServerConfiguration.text=Serverkonfiguration...
actSelectLang.text=Sprache wählen...
actHelp.text=Dokumentation...
actAboutProgram.text=Über Tarvox-ID-Server...
actShowConsole.text=Konsolenfenster zeigen
actHideConsole.text=Konsolenfenster verbergen
actExit.text=Beenden

[TfmConnect]
windowTitle=Verbindung zum Tarvox-ID-Dienst
rbNamedPipe.text=Lokale Verbindung (Named Pipe)
rbTcp.text=TCP/IP-Verbindung
lblHost.text=Host:
lblPort.text=Port:
cbUseIPv6.text=IPv6 verwenden
lblPassword.text=Kennwort:
btnConnect.text=Verbinden
btnCancel.text=Abbrechen

[TfmInetIdAbout]
windowTitle=Über Tarvox-ID-Server
lblTitle.text=Tarvox-ID-Server
lblVersion.text=Version
gbFeedback.title=Rückmeldung
meLegal.plainText=Dieses Programm wird ohne jede Gewährleistung bereitgestellt. Die Nutzung erfolgt auf eigene Gefahr. Der Verwaltungskanal überträgt die Einstellungen des Servers und die Listen der verbundenen Computer\: Halten Sie seinen TCP-Port geschlossen oder nur über ein vertrauenswürdiges Netz erreichbar.
btnOk.text=OK

[TfmMySelectLanguage]
windowTitle=Sprache wählen
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmProxySettings]
windowTitle=Proxy-Einstellungen
cbUseProxy.text=Proxyserver verwenden
lblProxyType.text=Proxytyp:
lblProxyServer.text=Proxyserver:
lblProxyPort.text=Port:
cbNTLMAuth.text=NTLM-Authentifizierung
cbNeedAuth.text=Proxyserver verlangt ein Kennwort
gbAuthorization.title=Anmeldung
lblUsername.text=Benutzername:
lblPassword.text=Kennwort:
lblDomain.text=Domäne:
btnSystemProxy.text=Proxy-Einstellungen des Systems verwenden
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmSelectInetServer]
windowTitle=Internet-ID-Server wählen
cbUseDefaultServer.text=Standardserver verwenden
cbUseIPv6.text=IPv6 verwenden
lblCustomServer.text=Eigener Server:
lblPort.text=Port:
cbPinCode.text=PIN-Code:
btnOk.text=OK

[TfmInetIdServerSettings]
windowTitle=Tarvox ID server - Konfiguration
pcSettings.tabCaptions="Dienststatus\n;Kommunikation\n;Zugriff und Verwaltung\n;Authentifizierung\n;Protokoll"
btnStart.text=Starten
btnStop.text=Anhalten
btnInstall.text=Installieren
btnUninstall.text=Deinstallieren
btnFirewallIntegrate.text=In die Firewall eintragen
gbPorts.title=Kommunikationsport
btnPortAdd.text=Hinzufügen...
btnPortEdit.text=Bearbeiten...
btnPortRemove.text=Entfernen
btnIPFilter.text=IP-Filter...
cbUsePin.text=PIN-Code:
cbPinForViewer.text=PIN beim Viewer verlangen
cbUserAccess.text=Berechtigungsbasierten Internet-ID-Zugriff aktivieren
btnSpecifyUsers.text=Benutzer...
cbAllowNamedPipes.text=Verbindung über Named Pipes erlauben (lokale Verbindung)
cbNamedPipeRequireAdminRights.text=Administratorrechte verlangen
cbAllowTCP.text=TCP/IP-Verbindung erlauben
lblTCPPassword.text=Kennwort:
edTCPPassword.placeholderText=Kennwort eingeben
lblTCPPort.text=Verwaltungsport:
lblTCPFingerprint.text=Schlüssel-Fingerabdruck:
cbAutostartAdminModule.text=Administratorkonsole automatisch starten
lblPublicKey.text=Öffentlicher Schlüssel:
btnGenerateNewKeyPair.text=Neuen Schlüssel erzeugen
cbLogEventAndError.text=Ereignis- und Fehlerprotokoll
cbLogConnection.text=Verbindungsprotokoll
btnLang.text=Sprache
btnOK.text=OK
btnCancel.text=Abbrechen

[TfmIPFilter]
windowTitle=IP-Filter
tcPermissions.tabCaptions="Schwarze Liste\n;Weiße Liste"
actAdd.text=Hinzufügen
actAdd.toolTip=Bereich hinzufügen
actEdit.text=Bearbeiten
actEdit.toolTip=Bereich bearbeiten
actDelete.text=Löschen
actDelete.toolTip=Bereich löschen
rbUseBlackList.text=Schwarze Liste verwenden
rbUseWhiteList.text=Weiße Liste verwenden
btnOK.text=OK
btnCancel.text=Abbrechen

[TfmFilterIPRange]
windowTitle=Bereich oder IP wählen
rbSingleIp.text=Einzelne IP
rbIpRange.text=IP-Bereich
lblRangeBegin.text=Bereichsanfang:
lblRangeEnd.text=Bereichsende:
sbPasteSingleIp.text=Einfügen
sbPasteRangeBegin.text=Einfügen
sbPasteRangeEnd.text=Einfügen
btnSelectIp.text=<- IP
btn255.text=1…255
btnOK.text=OK
btnCancel.text=Abbrechen

[TfmPortNumber]
windowTitle=Portnummer
btnOK.text=OK

[TfmAccessPage]
windowTitle=Zugriffsseite
lvAces.columns="Name\n;Gilt für"
btnAdd.text=Hinzufügen...
btnRemove.text=Entfernen
gbRights.title=Berechtigungen
lblRight.text=Berechtigung
lblAllow.text=Zulassen
lblDeny.text=Verweigern
cbReplaceChildPermissions.text=Alle Berechtigungseinträge untergeordneter Objekte durch vererbbare Einträge dieses Objekts ersetzen
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmSelectAccessUsersAndGroups]
windowTitle=Benutzer oder Gruppen auswählen
lvPrincipals.columns="Name\n;Beschreibung"
btnSelect.text=Auswählen
btnCancel.text=Abbrechen

[TfmAddEditAddressBook]
windowTitle=Adressbuch
pcMain.tabCaptions=Allgemein
lblName.text=Name des Adressbuchs:
btnSecurity.text=Sicherheit...
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmAddEditABGroup]
windowTitle=Ordner
pcMain.tabCaptions=Allgemein
lblName.text=Name des Ordners:
btnSecurity.text=Sicherheit...
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmAddEditConnection]
windowTitle=Verbindung
pcMain.tabCaptions="Allgemein\n;Verbindung\n;Netzwerk\n;Sicherheit"
lblName.text=Name der Verbindung:
btnSecurity.text=Sicherheit...
rbDirect.text=Direkte Verbindung
lblPeerHost.text=IP-Adresse oder DNS-Name:
rbInternetId.text=Internet-ID-Verbindung
lblPeerId.text=ID:
btnChangeServer.text=Ändern
lblPort.text=Port des Hosts:
btnResetPort.text=Zurücksetzen
cbUseIPv6.text=IPv6 verwenden
cbAllowCallback.text=Rückrufverbindungen automatisch annehmen
cbUseCascade.text=Kaskadenverbindung verwenden
btnProxy.text=Proxy-Einstellungen...
gbSinglePassword.title=Einzelkennwort-Sicherheit
cbSavePassword.text=Kennwort speichern
cbAutoLogon.text=Automatisch anmelden
gbUserSecurity.title=Quorvex-Sicherheit
lblMyUserName.text=Benutzer:
lblMyUserPassword.text=Kennwort:
cbMyUserSavePassword.text=Kennwort speichern
cbNeedMyUserName.text=Benutzernamen senden (veraltet)
gbServerAuthority.title=Serverautorität (veraltet)
cbNeedAuthorityHost.text=Gemeinsames Geheimnis
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmAddEditUser]
windowTitle=Benutzer
pcMain.tabCaptions="Allgemein\n;Person\n;Kontakt"
lblName.text=Anmeldename:
cbActive.text=Aktiv
btnChangePassword.text=Kennwort ändern...
cbForceCustomServerSec.text=Eigene Serversicherheit erzwingen
lblDescription.text=Beschreibung:
lblNotes.text=Notizen:
lblFirstName.text=Vorname:
lblSecondName.text=Nachname:
lblInitials.text=Initialen:
lblCompany.text=Firma:
lblPosition.text=Position:
lblPhone.text=Telefonnummer:
lblEmail.text=E-Mail:
lblWebsite.text=Webseite:
lblOffice.text=Büro:
lblAddress.text=Adresse:
lblCountry.text=Land:
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmAddressBookPwd]
windowTitle=Kennwort festlegen
edPassword.placeholderText=Kennwort eingeben
edPassword2.placeholderText=Kennwort wiederholen
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmAddEditUserGroup]
windowTitle=Benutzergruppe
pcMain.tabCaptions="Allgemein\n;Mitglieder"
lblName.text=Gruppenname:
cbActive.text=Aktiv
lblDescription.text=Beschreibung:
lblNotes.text=Notizen:
lvMembers.columns="Name\n;Beschreibung"
btnAddMember.text=Hinzufügen...
btnRemoveMember.text=Entfernen
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmAutoImport]
windowTitle=Automatischer Import
cbUseAutoImport.text=Automatischen Import verwenden
lblTarget.text=Neu verbundene Hosts automatisch als Verbindungen hinzufügen in:
btnDefaultConnection.text=Standard-Verbindungseigenschaften...
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmAddressBookManager]
windowTitle=Adressbuchverwaltung
lvItems.columns="Name\n;Beschreibung"
mnFile.title=Datei
mnEdit.title=Bearbeiten
mnHelp.title=Hilfe
tbMain.windowTitle=Werkzeugleiste
actStructAddressBookNew.text=Neues Adressbuch erstellen...
actListAddressBookNew.text=Neues Adressbuch erstellen...
actStructAddressBookEdit.text=Adressbuch bearbeiten...
actListAddressBookEdit.text=Adressbuch bearbeiten...
actStructAddressBookDelete.text=Adressbuch löschen
actListAddressBookDelete.text=Adressbuch löschen
actStructGroupAdd.text=Neuen Ordner erstellen...
actListGroupAdd.text=Neuen Ordner erstellen...
actStructGroupEdit.text=Ordner bearbeiten...
actListGroupEdit.text=Ordner bearbeiten...
actStructGroupDelete.text=Ordner löschen
actListGroupDelete.text=Ordner löschen
actListConnectionAdd.text=Neue Verbindung erstellen...
actListConnectionEdit.text=Verbindung bearbeiten...
actListConnectionDelete.text=Verbindung löschen
actListCopyInternetId.text=Internet-ID kopieren
actListUserAdd.text=Neuen Benutzer erstellen...
actListUserEdit.text=Benutzer bearbeiten...
actListUserDelete.text=Benutzer löschen
actListAccessGroupAdd.text=Neue Gruppe erstellen...
actListAccessGroupEdit.text=Gruppe bearbeiten...
actListAccessGroupDelete.text=Gruppe löschen
actApplyChanges.text=Änderungen übernehmen
actRefresh.text=Aktualisieren
actClose.text=Schließen
actExecute.text=Ausführen
actAutoImport.text=Automatischer Import...
actDocumentation.text=Dokumentation...
actToolNew.text=Neu
actToolNewFolder.text=Neuer Ordner
actToolEdit.text=Bearbeiten
actToolDelete.text=Löschen
actCut.text=Ausschneiden
actPaste.text=Einfügen
