; Tarvox ID server: deutsche Texte.
[_system]
language_id=1031

[_messages]
attention=Achtung
adm_connection_error=Die Verbindung zum Tarvox-ID-Dienst ist fehlgeschlagen oder wurde getrennt.
adm_server_not_found=Der Dienst wurde nicht gefunden: Er läuft nicht, oder sein lokaler Verwaltungs-Socket ist abgeschaltet.
adm_access_denied=Zugriff verweigert: Das Kennwort ist falsch, oder der Dienst lässt nur Administratoren zu.
adm_error_code=Fehlercode: %1
adm_close_current_connection=Die aktuelle Verbindung schließen und mit einem anderen Dienst verbinden?
adm_fm_main_disconnected=Nicht verbunden
adm_local_server=Lokaler Server
adm_fm_main_caption=Tarvox-ID-Server - %1
adm_fm_main_connection_count=Verbindungen: %1
adm_tray_hint=Tarvox-ID-Server - Varnholt
adm_no_system_tray=Kein Infobereich: Schließen beendet die Konsole.
url_help_admin=https://tarvox.example/docs/admin-console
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
svc_fm_settings_broken_settings=Die gespeicherten Einstellungen konnten nicht gelesen werden; das Fenster zeigt die Standardwerte. OK ersetzt die beschädigte Datei.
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
btnImportFromIE.text=Vom System übernehmen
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
lblAppliesTo.text=Gilt für:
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
