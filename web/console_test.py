#!/usr/bin/python3
"""The web console in real headless Chromium, against a real orvala-server
over a fresh demo database: sign in, page through SelectArticoli, edit a
description, apply, reload and see it; then a conflicting change from a
second client, whose error row is shown and reconciled both ways; and an
apply that the server rolls back whole, after which every change is still
pending.

usage: console_test.py --server PATH --dbcreate PATH [--screenshots DIR]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

SECRET = 'console-test-secret'
PATIENCE = 30  # seconds; reaching it is a failure
ARGS = None


class Server:
    """orvala-server --http on a free loopback port, over a fresh database."""

    def __init__(self, root):
        self.root = root
        env = dict(os.environ)
        env['ORVALA_REGISTRY_DIR'] = os.path.join(root, 'registry')
        env['ORVALA_RUNTIME_DIR'] = os.path.join(root, 'run')
        os.makedirs(env['ORVALA_REGISTRY_DIR'])
        os.makedirs(env['ORVALA_RUNTIME_DIR'], mode=0o700)
        database = os.path.join(root, 'orvala.fdb')
        subprocess.run([ARGS.dbcreate, database], check=True, env=env, stdout=subprocess.DEVNULL)
        subprocess.run([ARGS.server, '--set-location', database], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        secret = os.path.join(root, 'secret')
        with open(secret, 'w') as f:
            f.write(SECRET + '\n')
        os.chmod(secret, 0o600)
        self.log = open(os.path.join(root, 'server.log'), 'w+')
        self.process = subprocess.Popen(
            [ARGS.server, '--headless', '--http', '127.0.0.1:0', '--secret-file', secret],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + PATIENCE
        self.port = None
        while self.port is None:
            self.log.seek(0)
            found = re.search(r'and HTTP port (\d+)', self.log.read())
            if found:
                self.port = int(found.group(1))
            elif time.time() > deadline or self.process.poll() is not None:
                self.log.seek(0)
                raise RuntimeError('orvala-server did not start: ' + self.log.read())
            else:
                time.sleep(0.05)
        self.url = 'http://127.0.0.1:%d' % self.port

    def api(self, method, path, body=None):
        request = urllib.request.Request(
            self.url + path, method=method,
            data=None if body is None else json.dumps(body).encode(),
            headers={'Authorization': 'Bearer ' + SECRET, 'Content-Type': 'application/json'})
        with urllib.request.urlopen(request, timeout=PATIENCE) as reply:
            text = reply.read()
            return json.loads(text) if text else None

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=PATIENCE)
        self.log.close()


class SecondClient:
    """Another program that changes the same rows over the API."""

    def __init__(self, server):
        self.server = server
        self.id = server.api('POST', '/v1/objects')['id']
        self.call('OpenDB')

    def call(self, method, args=None):
        return self.server.api('POST', '/v1/objects/%s/calls/%s' % (self.id, method), args)

    def description(self, code):
        return self.value(code, 'descrizione')

    def value(self, code, column):
        # A provider of its own for each read: a fresh query sees the latest commit.
        self.reads = getattr(self, 'reads', 0) + 1
        name = 'Q%d' % self.reads
        self.call('AddProvider', [name, "select %s from articoli where codice = '%s'"
                                  % (column, code)])
        reply = self.call('AS_GetRecords', [name, -1])
        assert 'rows' in reply, reply
        return reply['rows'][0][0]

    def rows(self, sql):
        """Every row that `sql` reads now, as tuples."""
        self.reads = getattr(self, 'reads', 0) + 1
        name = 'Q%d' % self.reads
        self.call('AddProvider', [name, sql])
        reply = self.call('AS_GetRecords', [name, -1])
        assert 'rows' in reply, reply
        return [tuple(row) for row in reply['rows']]

    def set_description(self, code, text):
        reply = self.call('ExecSQL', ["update articoli set descrizione = '%s' where codice = '%s'"
                                      % (text, code)])
        assert reply['status'] == '0x00000000', reply

    def release(self):
        self.server.api('DELETE', '/v1/objects/' + self.id)


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for flag in ('--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
                 '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
                 '--user-data-dir=' + profile, '--window-size=1400,1000'):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


class ConsoleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix='orvala-console-')
        cls.server = Server(cls.dir.name)
        cls.browser = chromium(os.path.join(cls.dir.name, 'profile'))
        cls.wait = WebDriverWait(cls.browser, PATIENCE)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()
        cls.dir.cleanup()

    # ---- helpers

    def screenshot(self, name):
        if ARGS.screenshots:
            self.browser.save_screenshot(os.path.join(ARGS.screenshots, name))

    def cell(self, code, field):
        """The cell of `field` in the row whose first field is `code`."""
        return self.wait.until(EC.presence_of_element_located((
            By.XPATH, "//table[@id='grid']/tbody/tr[td[2][normalize-space()='%s']]"
                      "/td[@data-field='%s']" % (code, field))))

    def type_into(self, cell, text):
        cell.click()
        cell.send_keys(Keys.CONTROL, 'a')
        cell.send_keys(Keys.DELETE)
        cell.send_keys(text)
        # Leaving the cell records the edit.
        self.browser.find_element(By.ID, 'grid-title').click()

    def type_into_cell(self, code, field, text):
        """type_into the cell, found again when the grid was drawn anew
        (a reload draws it twice) before the click reached it."""
        for _ in range(10):
            try:
                return self.type_into(self.cell(code, field), text)
            except StaleElementReferenceException:
                continue
        self.fail('the cell of %s in %s kept being drawn anew' % (field, code))

    def message(self, text):
        self.wait.until(EC.text_to_be_present_in_element((By.ID, 'grid-message'), text))

    def page_info(self, text):
        self.wait.until(EC.text_to_be_present_in_element((By.ID, 'page-info'), text))

    def click(self, element_id):
        self.browser.find_element(By.ID, element_id).click()

    def sign_in(self):
        """A fresh page and a new object, signed in as the demo user."""
        b = self.browser
        b.get(self.server.url + '/')
        b.execute_script('sessionStorage.clear()')
        b.get(self.server.url + '/')
        b.find_element(By.ID, 'secret').send_keys(SECRET)
        b.find_element(By.ID, 'password').send_keys('demo')
        self.click('signin-button')
        self.wait.until(EC.visibility_of_element_located((By.ID, 'work')))

    def grid_row(self, field, value):
        """The first grid row whose `field` shows `value`."""
        return self.wait.until(EC.presence_of_element_located((
            By.XPATH, "(//table[@id='grid']/tbody/tr[td[@data-field='%s'][normalize-space()='%s']])[1]"
                      % (field, value))))

    def type_into_row(self, row, field, text):
        """type_into the cell of `field` in the grid row numbered `row`."""
        for _ in range(10):
            try:
                return self.type_into(self.browser.find_element(
                    By.CSS_SELECTOR, "#grid tr[data-row='%s'] td[data-field='%s']" % (row, field)),
                    text)
            except StaleElementReferenceException:
                continue
        self.fail('the cell of %s in row %s kept being drawn anew' % (field, row))

    def row_state(self, row):
        """The class of the grid row numbered `row`: its pending change."""
        return self.browser.find_element(By.CSS_SELECTOR,
                                         "#grid tr[data-row='%s']" % row).get_attribute('class')

    # ---- the test, in the order a user works

    def test_console(self):
        b = self.browser
        b.get(self.server.url + '/')
        self.assertIn('Orvala', b.title)

        # A wrong password is refused with the reason.
        b.find_element(By.ID, 'secret').send_keys(SECRET)
        b.find_element(By.ID, 'password').send_keys('wrong')
        self.click('signin-button')
        self.wait.until(EC.text_to_be_present_in_element((By.ID, 'signin-message'), 'refused'))

        password = b.find_element(By.ID, 'password')
        password.clear()
        password.send_keys('demo')
        self.click('signin-button')
        self.wait.until(EC.visibility_of_element_located((By.ID, 'work')))

        # The provider list, filtered.
        self.wait.until(EC.presence_of_element_located(
            (By.CSS_SELECTOR, "#providers li[data-provider='SelectArticoli']")))
        b.find_element(By.ID, 'provider-filter').send_keys('articoli')
        names = [li.text for li in b.find_elements(By.CSS_SELECTOR, '#providers li')]
        self.assertIn('SelectArticoli', names)
        self.assertTrue(all('ARTICOLI' in n.upper() for n in names), names)

        # Page through SelectArticoli, ten rows a slice.
        b.find_element(By.CSS_SELECTOR, "#providers li[data-provider='SelectArticoli']").click()
        self.page_info('rows 1–10 of 10+')
        headers = [th.text for th in b.find_elements(By.CSS_SELECTOR, '#grid thead th')]
        self.assertEqual(headers[1:3], ['CODICE', 'DESCRIZIONE'])
        self.click('next-page')
        self.page_info('rows 11–20 of 20+')
        self.cell('ART015', 'DESCRIZIONE')
        self.click('next-page')
        self.page_info('rows 21–30 of 30+')
        self.click('next-page')
        self.page_info('of 30')  # the last slice came back short: no more rows
        self.click('prev-page')
        self.click('prev-page')
        self.click('prev-page')
        self.page_info('rows 1–10 of 30')

        # Edit a description, apply, reload and see it.
        self.type_into(self.cell('ART002', 'DESCRIZIONE'), 'EDITED IN THE BROWSER')
        self.screenshot('console-grid.png')
        self.click('apply')
        self.message('Applied')
        self.click('reload')
        self.page_info('rows 1–10')
        self.assertEqual(self.cell('ART002', 'DESCRIZIONE').text, 'EDITED IN THE BROWSER')
        second = SecondClient(self.server)
        self.assertEqual(second.description('ART002'), 'EDITED IN THE BROWSER')

        # A number typed into a cell travels as the number, whatever the
        # column's integer type; text that is no number of the column's
        # type is refused at the cell, and nothing is sent for it.
        self.type_into_cell('ART004', 'OBSOLETO', '1')
        self.type_into_cell('ART004', 'ID_STATUS_ARTICOLI', '7')
        self.click('apply')
        self.message('Applied')
        self.assertEqual(second.value('ART004', 'obsoleto'), 1)
        self.assertEqual(second.value('ART004', 'id_status_articoli'), 7)
        price = second.value('ART005', 'prezzo_vendita1')
        for field, typed in (('PREZZO_VENDITA1', '12,50'), ('PREZZO_VENDITA1', 'abc'),
                             ('ID_STATUS_ARTICOLI', '3.5'), ('OBSOLETO', 'x')):
            shown = self.cell('ART005', field).text
            self.type_into_cell('ART005', field, typed)
            self.message('does not fit')
            self.assertEqual(self.cell('ART005', field).text, shown)
        self.click('apply')
        self.message('Nothing to apply')
        self.assertEqual(second.value('ART005', 'prezzo_vendita1'), price)

        # A conflicting change from a second client: the error row is shown
        # with the server's message; taking the database's values ends it.
        second.set_description('ART003', 'CHANGED BY ANOTHER CLIENT')
        self.type_into(self.cell('ART003', 'DESCRIZIONE'), 'BROWSER VERSION')
        self.click('apply')
        self.message('1 row(s) not applied')
        error = b.find_element(By.CSS_SELECTOR, '#grid tr.error-row .error-message')
        self.assertRegex(error.text, '(?i)record|changed|found')
        self.screenshot('console-conflict.png')
        b.find_element(By.CSS_SELECTOR, '#grid tr.error-row button.take').click()
        self.message("The database's values were taken")
        self.assertEqual(self.cell('ART003', 'DESCRIZIONE').text, 'CHANGED BY ANOTHER CLIENT')
        self.assertEqual(b.find_elements(By.CSS_SELECTOR, '#grid tr.error-row'), [])

        # Again, and this time the browser's change is retried over the
        # database's values and wins.
        second.set_description('ART003', 'CHANGED AGAIN')
        self.type_into(self.cell('ART003', 'DESCRIZIONE'), 'BROWSER WINS')
        self.click('apply')
        self.message('1 row(s) not applied')
        b.find_element(By.CSS_SELECTOR, '#grid tr.error-row button.retry').click()
        self.message('Applied')
        self.assertEqual(second.description('ART003'), 'BROWSER WINS')
        second.release()

        # Any method from the form the type library gives.
        Select(b.find_element(By.ID, 'method')).select_by_visible_text('CanDo')
        b.find_element(By.CSS_SELECTOR, "#call-form input[name='ID_Utenti']").send_keys('1')
        b.find_element(By.CSS_SELECTOR, "#call-form input[name='ID_Funzioni']").send_keys('MENU')
        self.click('call-button')
        self.wait.until(EC.text_to_be_present_in_element((By.ID, 'call-answer'), '"CanDo"'))
        answer = json.loads(b.find_element(By.ID, 'call-answer').text)
        self.assertEqual(answer['result'], {'vt': 'I4', 'value': 1})

        # The status view.
        self.wait.until(EC.text_to_be_present_in_element((By.ID, 'status-objects'), 'HTTP 1'))
        self.wait.until(lambda d: d.find_element(By.ID, 'status-rate').text != '')
        self.assertIn('orvala.fdb', b.find_element(By.ID, 'status-location').text)
        self.screenshot('console-status.png')

    def test_rolled_back_apply_keeps_every_change(self):
        # TAB_MAG has no key and holds two identical rows, so a statement
        # for one of them matches both, and the server rolls the whole apply
        # back: the database keeps none of its changes, and the grid must
        # keep every one of them pending. Withdrawing the culprit, the same
        # changes then apply.
        self.sign_in()
        b = self.browser
        second = SecondClient(self.server)
        table = ('select codice, descrizione, ubicazione, scaffali from tab_mag '
                 'order by codice, scaffali')
        b.find_element(By.ID, 'provider-filter').send_keys('TabMag')
        # (the change to a twin row, the state it leaves the row in, the
        # other changes of the same apply: a place for row 1, a new row)
        for culprit, state, place, code in (('modify', 'modified', 'CORSIA C', 3),
                                            ('delete', 'deleted', 'CORSIA D', 4)):
            with self.subTest(culprit=culprit):
                before = second.rows(table)
                shown = b.find_elements(By.CSS_SELECTOR, '#grid tbody tr')
                self.wait.until(EC.element_to_be_clickable(
                    (By.CSS_SELECTOR, "#providers li[data-provider='SelectTabMag']"))).click()
                if shown:  # the grid of the last round, until the fetch redraws it
                    self.wait.until(EC.staleness_of(shown[0]))
                first = self.grid_row('CODICE', '1').get_attribute('data-row')
                twin = self.grid_row('CODICE', '2').get_attribute('data-row')
                self.type_into_row(first, 'UBICAZIONE', place)
                if culprit == 'modify':
                    self.type_into_row(twin, 'SCAFFALI', '7')
                else:
                    b.find_element(By.CSS_SELECTOR,
                                   "#grid tr[data-row='%s'] button.delete-row" % twin).click()
                self.click('insert-row')
                added = b.find_element(By.CSS_SELECTOR, '#grid tr.inserted').get_attribute(
                    'data-row')
                for field, text in (('ID_DITTE', '00001'), ('CODICE', str(code)),
                                    ('DESCRIZIONE', 'MAGAZZINO NUOVO')):
                    self.type_into_row(added, field, text)

                self.click('apply')
                self.wait.until(lambda d: d.find_element(By.ID, 'grid-message').text != '')
                self.assertEqual(second.rows(table), before)
                pending = {first: 'modified', twin: state, added: 'inserted'}
                self.assertEqual({r: self.row_state(r) for r in pending}, pending)
                self.assertEqual(b.find_element(
                    By.CSS_SELECTOR, "#grid tr[data-row='%s'] td[data-field='UBICAZIONE']"
                    % first).text, place)
                error = b.find_element(By.CSS_SELECTOR,
                                       "#grid tr.error-row[data-error-for='%s']" % twin)
                self.assertIn('more than 1 record', error.text)
                self.assertEqual(len(b.find_elements(By.CSS_SELECTOR, '#grid tr.error-row')), 1)
                self.assertIn('Nothing applied', b.find_element(By.ID, 'grid-message').text)

                if culprit == 'modify':
                    self.type_into_row(twin, 'SCAFFALI', '6')
                else:
                    b.find_element(By.CSS_SELECTOR,
                                   "#grid tr[data-row='%s'] button.delete-row" % twin).click()
                self.click('apply')
                self.message('Applied')
                self.assertEqual({r: self.row_state(r) for r in pending},
                                 {r: '' for r in pending})
                self.assertEqual(second.rows(table),
                                 [(c, d, place if c == 1 else u, s) for c, d, u, s in before] +
                                 [(code, 'MAGAZZINO NUOVO', None, None)])
        second.release()


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--server', required=True)
    parser.add_argument('--dbcreate', required=True)
    parser.add_argument('--screenshots')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
